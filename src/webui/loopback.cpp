/*
 * Compares the text of an authority or origin with this server's loopback names and port, without
 * resolving any name.
 */
#include "webui/loopback.h"

#include "base/utf8.h"

#include <string>

namespace kalmera::webui {

bool isOwnAuthority(std::string_view authority, unsigned short port) {
    const std::string suffix = ":" + std::to_string(port);
    // For port 8080 the suffix is ":8080": "localhost:8080" leaves "localhost", and an authority
    // without a port is refused.
    if (!authority.ends_with(suffix)) return false;
    std::string_view name = authority.substr(0, authority.size() - suffix.size());
    return name == "127.0.0.1" || equalsIgnoringAsciiCase(name, "localhost");
}

bool isOwnOrigin(std::string_view origin, unsigned short port) {
    constexpr std::string_view scheme = "http://";
    return origin.starts_with(scheme) && isOwnAuthority(origin.substr(scheme.size()), port);
}

} // namespace kalmera::webui
