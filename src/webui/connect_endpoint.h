#pragma once

#include "webui/http.h"

namespace kalmera::webui {

// "/connect": runs the connect workflow with the posted code and answers in JSON.
Response connectEndpoint(const Request& request, unsigned short port);

} // namespace kalmera::webui
