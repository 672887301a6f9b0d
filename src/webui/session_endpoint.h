#pragma once

#include "webui/http.h"

#include <string_view>

namespace kalmera::webui {

// "GET /session": the serving RustDesk's state for the page, {"message": text, "state": name}.
// Only for the page that knows `secret`, as "/connect".
Response sessionEndpoint(const Request& request, unsigned short port, std::string_view secret);

// "POST /end": the customer ends the assistance; {"session": true} confirms it while a
// technician's session runs. 200 with the sentence, 409 while a session runs unconfirmed, 400
// when RustDesk could not be ended.
Response endEndpoint(const Request& request, unsigned short port, std::string_view secret);

} // namespace kalmera::webui
