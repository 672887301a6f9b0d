#pragma once

#include "webui/http.h"

#include <string>

namespace kalmera::webui {

// The assistance page with the product's texts filled in; built once.
const std::string& pageDocument();

// The page, never cached, for any method, headers or body.
Response servePage(const Request& request);

} // namespace kalmera::webui
