#pragma once

#include <string_view>

namespace kalmera::webui {

// "127.0.0.1:PORT" or "localhost:PORT": this server's own address. A page on another site
// that rebinds its own name to 127.0.0.1 still sends its own name, so it is kept out.
bool isOwnAuthority(std::string_view authority, unsigned short port);

// The origin of the page this server served: "http://" and its own address.
bool isOwnOrigin(std::string_view origin, unsigned short port);

} // namespace kalmera::webui
