#include "platform/account.h"

#include "platform/handle.h"

#include <windows.h>

#include <memory>

namespace kalmera {

bool runsAsSystem() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    UniqueHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return false;
    auto buffer = std::make_unique<char[]>(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.get(), size, &size)) return false;
    return IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, WinLocalSystemSid);
}

} // namespace kalmera
