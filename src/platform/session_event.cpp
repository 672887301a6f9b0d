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

bool waitForWake(const UniqueHandle& event) { return WaitForSingleObject(event.get(), INFINITE) == WAIT_OBJECT_0; }

} // namespace kalmera
