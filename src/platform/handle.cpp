/*
 * Calls CloseHandle out of line, so handle.h needs no windows.h.
 */
#include "platform/handle.h"

#include <windows.h>

namespace kalmera {

void closeKernelHandle(void* h) { CloseHandle(h); }

} // namespace kalmera
