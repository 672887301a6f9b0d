/*
 * Converts text between UTF-8 and UTF-16 in two passes, one to measure and one to fill, and
 * compares it without regard to case.
 */
#include "platform/text.h"

#include <windows.h>

namespace kalmera {

namespace {

std::wstring toWide(UINT codePage, std::string_view bytes) {
    // Windows rejects a length of 0 as an error.
    if (bytes.empty()) return {};
    int n = MultiByteToWideChar(codePage, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), int(bytes.size()), out.data(), n);
    return out;
}

} // namespace

std::wstring widen(std::string_view utf8) { return toWide(CP_UTF8, utf8); }

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), out.data(), n, nullptr, nullptr);
    return out;
}

bool equalIgnoringCase(std::wstring_view a, std::wstring_view b) {
    // Ordinal comparison does not depend on the user's locale, so results agree on every machine.
    return CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) == CSTR_EQUAL;
}

} // namespace kalmera
