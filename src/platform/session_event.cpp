#include "platform/session_event.h"

#include "platform/text.h"

#include <windows.h>

namespace kalmera {

std::optional<UniqueHandle> claimSessionEvent(std::string_view name) {
    const std::wstring object = L"Local\\" + widen(name);
    UniqueHandle event(CreateEventW(nullptr, FALSE, FALSE, object.c_str()));
    if (event && GetLastError() != ERROR_ALREADY_EXISTS) return event;
    // Another owner: woken, or, for an object of that name this user may not use, left alone.
    if (event) SetEvent(event.get());
    return std::nullopt;
}

bool waitForWake(const UniqueHandle& event, std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const DWORD wait = left.count() >= INFINITE ? INFINITE - 1 : DWORD(left.count());
    return WaitForSingleObject(event.get(), wait) == WAIT_OBJECT_0;
}

} // namespace kalmera
