#include "platform/account.h"

#include "platform/handle.h"
#include "platform/text.h"

#include <windows.h>
#include <sddl.h>

#include <memory>

namespace kalmera {

std::string tokenUser(void* process) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
    UniqueHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    auto buffer = std::make_unique<char[]>(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.get(), size, &size)) return {};
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid;
    return std::string(static_cast<const char*>(sid), GetLengthSid(sid));
}

std::string sidText(const std::string& sid) {
    LPWSTR text = nullptr;
    if (sid.empty() || !ConvertSidToStringSidW(const_cast<char*>(sid.data()), &text)) return {};
    std::string converted = narrow(text);
    LocalFree(text);
    return converted;
}

bool runsAsSystem() {
    std::string sid = tokenUser(GetCurrentProcess());
    return !sid.empty() && IsWellKnownSid(sid.data(), WinLocalSystemSid);
}

bool tokenIsElevated() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    UniqueHandle token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
           elevation.TokenIsElevated != 0;
}

std::string userSid() { return sidText(tokenUser(GetCurrentProcess())); }

unsigned long currentSessionId() {
    DWORD session = 0;
    // 0 is also a real session number, that of services, so a caller cannot tell it from a failed
    // query.
    return ProcessIdToSessionId(GetCurrentProcessId(), &session) ? session : 0;
}

std::string windowsVersion() {
    // ntdll is in every process; RtlGetVersion answers truly where GetVersionEx is shimmed.
    using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    auto get = reinterpret_cast<RtlGetVersion>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    OSVERSIONINFOW info{};
    // Has to be set before the call: Windows tells by it which form of the structure it is given.
    info.dwOSVersionInfoSize = sizeof info;
    if (!get || get(&info) != 0) return "?";
    return std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
           std::to_string(info.dwBuildNumber);
}

} // namespace kalmera
