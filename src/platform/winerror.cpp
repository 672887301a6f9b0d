#include "platform/winerror.h"

#include "platform/text.h"

#include <windows.h>

namespace kalmera {

namespace {

std::wstring formatMessage(DWORD code, HMODULE module, DWORD language) {
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                  (module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(flags, module, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer ? buffer : L"", n);
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.pop_back();
    return text;
}

} // namespace

std::string systemMessage(unsigned long code, void* module) {
    auto hmodule = static_cast<HMODULE>(module);
    // Language 0: the user's language, falling back as Windows does to one it has.
    std::wstring text = formatMessage(code, hmodule, 0);
    if (text.empty()) return "winapi error #" + std::to_string(code);
    return narrow(text);
}

Error lastError() {
    const DWORD code = GetLastError();
    return Error{.text = systemMessage(code), .code = code};
}

Error fileError(std::string_view operation, std::string_view path, unsigned long code) {
    return Error{.text = std::string(operation) + " " + std::string(path) + ": " + systemMessage(code), .code = code};
}

} // namespace kalmera
