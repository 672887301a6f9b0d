// The little JSON the test helpers write: UTF-8 text and quoted strings.
#pragma once

#include <windows.h>

#include <string>

inline std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    // This call only measures. With an explicit length no terminating null is counted, so s holds
    // just the text.
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

inline std::string jsonString(const std::string& s) {
    std::string out = "\"";
    // Unsigned, so UTF-8 bytes from 0x80 up pass through; as negative chars they would count as
    // below 0x20.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c < 0x20) {
            char b[8];
            wsprintfA(b, "\\u%04x", c);
            out += b;
        } else
            out += char(c);
    }
    return out + "\"";
}
