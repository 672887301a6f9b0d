#pragma once

#include "webui/http.h"

#include <string>

namespace kalmera::webui {

// What the routes know of this interface: its port and the secret of the page it opened.
struct PageOrigin {
    unsigned short port = 0;
    std::string secret;
};

// Answers one request: the host check, then "/logo.png", "/connect", "/connect/progress", and the page for every other
// path.
Response route(const Request& request, const PageOrigin& origin);

} // namespace kalmera::webui
