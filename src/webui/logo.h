#pragma once

#include "webui/http.h"

namespace kalmera::webui {

// The logo from the launcher's own asset store, cacheable for a day, for any method.
Response serveLogo(const Request& request);

} // namespace kalmera::webui
