// Test helper: makes a named object first, with the access list and owner a security descriptor
// string gives, as another account or a hostile program of the session could, and keeps it (a
// mutex held) for a while.
//   holdobject.exe event|mutex <name> <SDDL> <milliseconds>
// "{sid}" in the name and the SDDL stands for this process's user SID, as the launcher names and
// owns its objects. Prints "ready" once the object is there.
#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

std::wstring ownSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    auto buffer = std::make_unique<char[]>(size);
    std::wstring sid;
    LPWSTR text = nullptr;
    if (GetTokenInformation(token, TokenUser, buffer.get(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text)) {
        sid = text;
        LocalFree(text);
    }
    CloseHandle(token);
    return sid;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 5) return 2;
    const std::wstring kind = argv[1];
    auto withSid = [sid = ownSid()](std::wstring text) {
        for (auto at = text.find(L"{sid}"); at != std::wstring::npos; at = text.find(L"{sid}"))
            text.replace(at, 5, sid);
        return text;
    };
    const std::wstring name = withSid(argv[2]);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(withSid(argv[3]).c_str(), SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return 3;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    HANDLE object = kind == L"mutex" ? CreateMutexW(&attributes, TRUE, name.c_str())
                                     : CreateEventW(&attributes, TRUE, FALSE, name.c_str());
    if (!object) return 1;
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    Sleep(DWORD(_wtoi(argv[4])));
    CloseHandle(object);
    return 0;
}
