/*
 * Works on paths mostly as text: `cleanPath` splits off the volume, resolves the remaining
 * elements and joins them again, and `joinPath` and `sameAbsolutePath` rely on it. Only
 * `fullPath`, and `sameAbsolutePath` through it, asks the system, so their results for relative
 * paths depend on the current folder.
 */
#include "platform/paths.h"

#include "platform/text.h"
#include "platform/winerror.h"

#include <windows.h>

#include <vector>

namespace kalmera {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the leading drive ("C:") or network share ("\\server\share").
size_t volumeLength(std::string_view p) {
    if (p.size() >= 2 && p[1] == ':' && isLetter(p[0])) return 2;
    // "\\srv\pub\x" gives 9, the length of "\\srv\pub". A dot after the two separators marks a
    // device path such as "\\.\NUL", which is no share.
    if (p.size() >= 5 && isSeparator(p[0]) && isSeparator(p[1]) && !isSeparator(p[2]) && p[2] != '.') {
        size_t server = 2;
        while (server < p.size() && !isSeparator(p[server])) ++server;
        // A server without a share, such as "\\srv\", is not a volume.
        if (server + 1 >= p.size() || isSeparator(p[server + 1])) return 0;
        size_t share = server + 1;
        while (share < p.size() && !isSeparator(p[share])) ++share;
        return share;
    }
    return 0;
}

} // namespace

std::string cleanPath(std::string_view path) {
    size_t volLen = volumeLength(path);
    std::string volume(path.substr(0, volLen));
    for (char& c : volume)
        if (c == '/') c = '\\';
    std::string_view rest = path.substr(volLen);
    if (rest.empty()) {
        if (volLen > 2) return volume; // a bare network share
        // "C:" becomes "C:.", the current folder of that drive, which differs from its root "C:\".
        return volume + ".";
    }

    bool rooted = isSeparator(rest[0]);
    // These views point into `path`, so nothing is copied until `out` is built. "C:/a//b/../c/"
    // keeps "a" and "c" and gives "C:\a\c".
    std::vector<std::string_view> kept;
    size_t i = 0;
    while (i < rest.size()) {
        size_t j = i;
        while (j < rest.size() && !isSeparator(rest[j])) ++j;
        std::string_view element = rest.substr(i, j - i);
        i = j + 1;
        if (element.empty() || element == ".") continue;
        if (element == "..") {
            // A ".." with nothing left to remove is dropped under a root, so "C:\..\a" gives
            // "C:\a", but stays in a relative path: "a\..\..\b" gives "..\b".
            if (!kept.empty() && kept.back() != "..")
                kept.pop_back();
            else if (!rooted)
                kept.push_back(element);
            continue;
        }
        kept.push_back(element);
    }

    std::string out = volume;
    if (rooted) out += '\\';
    for (size_t k = 0; k < kept.size(); ++k) {
        if (k) out += '\\';
        out += kept[k];
    }
    if (out.empty()) return ".";
    return out;
}

std::string joinPath(std::initializer_list<std::string_view> elements) {
    std::string joined;
    for (std::string_view e : elements) {
        if (e.empty()) continue;
        if (!joined.empty()) joined += '\\';
        joined += e;
    }
    // Returns empty text here because `cleanPath` would turn it into ".", the current folder.
    if (joined.empty()) return {};
    return cleanPath(joined);
}

std::string parentFolder(std::string_view path) { return std::string(path.substr(0, path.find_last_of('\\'))); }

bool isAbsolutePath(std::string_view path) {
    if (path.size() >= 3 && isLetter(path[0]) && path[1] == ':' && isSeparator(path[2])) return true;
    // A drive alone measures 2, so only a network share passes; "C:x" and "\x" are both relative
    // to something.
    return volumeLength(path) > 2;
}

Expected<std::string> fullPath(std::string_view path) {
    std::wstring in = widen(path.empty() ? "." : path);
    // With no buffer the call returns the size including the terminator; the second call returns
    // the length without it, and the resize drops the spare character.
    DWORD n = GetFullPathNameW(in.c_str(), 0, nullptr, nullptr);
    if (n == 0) return std::unexpected(lastError());
    std::wstring out(n, L'\0');
    n = GetFullPathNameW(in.c_str(), n, out.data(), nullptr);
    if (n == 0) return std::unexpected(lastError());
    out.resize(n);
    return narrow(out);
}

bool sameAbsolutePath(std::string_view a, std::string_view b) {
    std::string fullA = cleanPath(fullPath(a).value_or(""));
    std::string fullB = cleanPath(fullPath(b).value_or(""));
    return equalIgnoringCase(widen(fullA), widen(fullB));
}

} // namespace kalmera
