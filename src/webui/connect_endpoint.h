#pragma once

#include "webui/http.h"

#include <string_view>

namespace kalmera::webui {

// "/connect": runs the connect workflow with the posted code and answers in JSON. Only a
// request that carries the page's `secret` runs it; `secret` must not be empty.
Response connectEndpoint(const Request& request, unsigned short port, std::string_view secret);

// "/connect/progress": what the page may show while a connect takes long, as {"progress": text},
// the text empty when there is nothing to add. Only for the page that knows `secret`.
Response connectProgressEndpoint(const Request& request, unsigned short port, std::string_view secret);

} // namespace kalmera::webui
