#pragma once

#include "webui/http.h"

namespace kalmera::webui {

// Answers one request: the host check, then "/logo.png", "/connect", and the page for every other path.
Response route(const Request& request, unsigned short port);

} // namespace kalmera::webui
