#include "platform/named_mutex.h"

#include "platform/text.h"

#include <windows.h>

namespace kalmera {

std::optional<UniqueHandle> acquireNamedMutex(std::string_view name) {
    UniqueHandle mutex(CreateMutexW(nullptr, TRUE, widen(name).c_str()));
    if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) return std::nullopt;
    return mutex;
}

UniqueHandle openNamedMutex(std::string_view name) {
    return UniqueHandle(CreateMutexW(nullptr, FALSE, widen(name).c_str()));
}

bool takeNamedMutex(const UniqueHandle& mutex, std::chrono::milliseconds timeout) {
    const DWORD waited = WaitForSingleObject(mutex.get(), DWORD(timeout.count()));
    return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

bool namedMutexExists(std::string_view name) {
    UniqueHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, widen(name).c_str()));
    return mutex || GetLastError() == ERROR_ACCESS_DENIED;
}

} // namespace kalmera
