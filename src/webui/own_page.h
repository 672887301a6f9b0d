#pragma once

#include "webui/http.h"

#include <optional>
#include <string_view>

namespace kalmera::webui {

// The refusal for a request to an endpoint that only the page this launcher opened may use, by
// `method`; nullopt when it may go on. Another method gets 405; a page on another site (its
// Origin) and any local program without the page's `secret` get 403.
std::optional<Response> refusedUnlessOwnPage(const Request& request, std::string_view method, unsigned short port,
                                             std::string_view secret);

} // namespace kalmera::webui
