#include "platform/session_event.h"

#include "platform/text.h"
#include "platform/user_objects.h"

#include <windows.h>

namespace kalmera {

Expected<Claim> claimSessionEvent(std::string_view name) {
    auto event = userEvent(name);
    if (!event) return std::unexpected(event.error());
    if (!event->existed) return Claim{std::move(event->handle)};
    SetEvent(event->handle.get());
    return Claim{};
}

bool waitForWake(const UniqueHandle& event, std::chrono::steady_clock::time_point deadline) {
    // Rounded up, so 0.4 ms left waits 1 ms instead of counting as over.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // INFINITE is itself a DWORD value, so longer waits are cut to one below it.
    const DWORD wait = left.count() >= INFINITE ? INFINITE - 1 : DWORD(left.count());
    return WaitForSingleObject(event.get(), wait) == WAIT_OBJECT_0;
}

UniqueHandle makeSessionEvent(std::string_view name) {
    const std::wstring object = L"Local\\" + widen(name);
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, object.c_str()));
    if (event && GetLastError() == ERROR_ALREADY_EXISTS) return {}; // someone else's, who could set it at will
    return event;
}

bool setSessionEvent(std::string_view name) {
    const std::wstring object = L"Local\\" + widen(name);
    UniqueHandle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, object.c_str()));
    return event && SetEvent(event.get());
}

UniqueHandle makeStopEvent() { return UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

void setEvent(const UniqueHandle& event) { SetEvent(event.get()); }

bool waitForEventUnless(const UniqueHandle& event, const UniqueHandle& stop) {
    // When both are set the lowest index is reported, so `event` must stand first.
    const HANDLE both[] = {event.get(), stop.get()};
    return WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0;
}

} // namespace kalmera
