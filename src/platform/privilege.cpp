#include "platform/privilege.h"

#include "platform/text.h"
#include "platform/winerror.h"

#include <windows.h>

namespace kalmera {

namespace {

bool setAttributes(HANDLE token, LUID luid, DWORD attributes, DWORD* previous) {
    TOKEN_PRIVILEGES wanted{1, {{luid, attributes}}};
    TOKEN_PRIVILEGES before{};
    DWORD size = sizeof before;
    // Succeeds without assigning anything when the token lacks the privilege: told by the last error.
    if (!AdjustTokenPrivileges(token, FALSE, &wanted, sizeof wanted, &before, &size) ||
        GetLastError() == ERROR_NOT_ALL_ASSIGNED)
        return false;
    // An empty previous state means the privilege already had the attributes asked for.
    if (previous)
        *previous = before.PrivilegeCount ? before.Privileges[0].Attributes & SE_PRIVILEGE_ENABLED : attributes;
    return true;
}

} // namespace

Expected<ScopedPrivilege> ScopedPrivilege::enable(std::wstring_view name) {
    const std::wstring wide(name);
    LUID luid{};
    if (!LookupPrivilegeValueW(nullptr, wide.c_str(), &luid))
        return std::unexpected(wrap("privilegio " + narrow(wide), lastError()));
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw))
        return std::unexpected(wrap("privilegio " + narrow(wide), lastError()));
    UniqueHandle token(raw);
    DWORD previous = 0;
    if (!setAttributes(token.get(), luid, SE_PRIVILEGE_ENABLED, &previous))
        return std::unexpected(wrap("privilegio " + narrow(wide), lastError()));
    return ScopedPrivilege(std::move(token), luid.LowPart, luid.HighPart, previous);
}

ScopedPrivilege::~ScopedPrivilege() {
    if (token_) (void)setAttributes(token_.get(), LUID{luidLow_, luidHigh_}, previous_, nullptr);
}

} // namespace kalmera
