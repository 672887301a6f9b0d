#include "platform/url.h"

#include "platform/text.h"
#include "platform/winerror.h"
#include "platform/winhttp_functions.h"

namespace kalmera {

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// RFC 3986: a letter, then letters, digits, '+', '-' or '.', then ':'.
bool opensWithScheme(std::string_view address) {
    size_t colon = address.find_first_of(":/?#");
    if (colon == std::string_view::npos || colon == 0 || address[colon] != ':' || !isAsciiLetter(address[0]))
        return false;
    for (char c : address.substr(0, colon))
        if (!isAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    return true;
}

std::unexpected<Error> notHttps(std::string_view address) {
    std::string scheme = opensWithScheme(address) ? std::string(address.substr(0, address.find(':'))) : "";
    return fail("unsupported protocol scheme \"" + scheme + "\": only https is allowed");
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" becomes its byte; a '%' not followed by two hexadecimal digits stays as it is.
std::string percentDecode(std::string_view text) {
    std::string out;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '%' && at + 2 < text.size() && hexValue(text[at + 1]) >= 0 && hexValue(text[at + 2]) >= 0) {
            out += char(hexValue(text[at + 1]) * 16 + hexValue(text[at + 2]));
            at += 2;
        } else {
            out += text[at];
        }
    }
    return out;
}

} // namespace

ProxyAddress parseProxyAddress(std::string_view value) {
    if (size_t scheme = value.find("://"); scheme != std::string_view::npos) value.remove_prefix(scheme + 3);
    value = value.substr(0, value.find('/'));
    ProxyAddress proxy;
    // The password may hold '@' itself; the host never does.
    if (size_t at = value.rfind('@'); at != std::string_view::npos) {
        std::string_view credentials = value.substr(0, at);
        size_t colon = credentials.find(':');
        proxy.user = percentDecode(credentials.substr(0, colon));
        if (colon != std::string_view::npos) proxy.password = percentDecode(credentials.substr(colon + 1));
        value.remove_prefix(at + 1);
    }
    proxy.name = std::string(value);
    return proxy;
}

Expected<HttpsUrl> parseHttpsUrl(std::string_view address) {
    if (!opensWithScheme(address)) return notHttps(address);
    auto crack = winhttp::crackUrl.get();
    if (!crack) return fail("winhttp.dll: " + systemMessage(GetLastError()));
    std::wstring wide = widen(address);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUserNameLength = parts.dwPasswordLength =
        parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
    if (!crack(wide.c_str(), DWORD(wide.size()), 0, &parts)) {
        if (GetLastError() == ERROR_WINHTTP_UNRECOGNIZED_SCHEME) return notHttps(address);
        return fail(systemMessage(GetLastError(), winhttp::dll.module()));
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTPS) return notHttps(address);
    if (parts.dwUserNameLength > 0 || parts.dwPasswordLength > 0)
        return fail("user information in addresses is not supported");
    if (parts.dwHostNameLength == 0) return fail("no host in address");

    HttpsUrl url;
    url.host = narrow({parts.lpszHostName, parts.dwHostNameLength});
    url.port = parts.nPort;
    std::string path = narrow({parts.lpszUrlPath, parts.dwUrlPathLength});
    std::string extra = narrow({parts.lpszExtraInfo, parts.dwExtraInfoLength});
    extra = extra.substr(0, extra.find('#'));
    url.pathAndQuery = (path.empty() ? "/" : path) + extra;
    return url;
}

std::string formatHttpsUrl(const HttpsUrl& url) {
    auto create = winhttp::createUrl.get();
    if (!create) return {};
    std::wstring host = widen(url.host), path = widen(url.pathAndQuery);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.nScheme = INTERNET_SCHEME_HTTPS;
    parts.lpszHostName = host.data();
    parts.dwHostNameLength = DWORD(host.size());
    parts.nPort = url.port;
    parts.lpszUrlPath = path.data();
    parts.dwUrlPathLength = DWORD(path.size());
    DWORD length = 0;
    create(&parts, 0, nullptr, &length);
    std::wstring out(length, L'\0');
    if (!create(&parts, 0, out.data(), &length)) return {};
    out.resize(length);
    return narrow(out);
}

std::string resolveRedirect(std::string_view base, std::string_view location) {
    if (opensWithScheme(location)) return std::string(location);
    if (location.starts_with("//")) return "https:" + std::string(location);
    auto from = parseHttpsUrl(base);
    if (!from) return std::string(location);

    HttpsUrl to = *from;
    std::string_view basePath = std::string_view(from->pathAndQuery).substr(0, from->pathAndQuery.find('?'));
    std::string_view target = location.substr(0, location.find('#'));
    if (target.starts_with('/')) {
        to.pathAndQuery = target;
    } else if (target.starts_with('?') || target.empty()) {
        to.pathAndQuery = std::string(basePath) + std::string(target);
    } else {
        to.pathAndQuery = std::string(basePath.substr(0, basePath.rfind('/') + 1)) + std::string(target);
    }
    return formatHttpsUrl(to);
}

} // namespace kalmera
