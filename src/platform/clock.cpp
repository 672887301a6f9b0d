#include "platform/clock.h"

#include <windows.h>

namespace kalmera {

SystemTime systemTimeNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return systemTime(now.dwHighDateTime, now.dwLowDateTime);
}

} // namespace kalmera
