#pragma once

#include "base/error.h"

#include <string>
#include <string_view>

namespace kalmera {

struct HttpsUrl {
    std::string host;
    unsigned short port = 443;
    std::string pathAndQuery = "/"; // the fragment is never sent
};

// An https:// address split by WinHTTP. Another scheme, user information or a missing
// host is an error.
Expected<HttpsUrl> parseHttpsUrl(std::string_view address);

// The address of these parts, put together by WinHTTP (the default port left out).
std::string formatHttpsUrl(const HttpsUrl& url);

// Where a redirect's Location leads from `base`. A Location is absolute only when it opens
// with a scheme, before any '/', '?' or '#'; "//host/path" keeps the scheme; anything else
// is a path on the base's host.
std::string resolveRedirect(std::string_view base, std::string_view location);

// A proxy as the HTTPS_PROXY and HTTP_PROXY variables give it ("http://user:secret@proxy:3128/"):
// the name WinHTTP connects to is host and port only; user name and password are
// percent-decoded and go to WinHTTP apart, never into the name.
struct ProxyAddress {
    std::string name;
    std::string user, password;
};
ProxyAddress parseProxyAddress(std::string_view value);

} // namespace kalmera
