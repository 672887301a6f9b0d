#pragma once

#include "base/error.h"

#include <string>
#include <string_view>

namespace kalmera {

struct rustDeskServer {
    std::string Host;
    std::string Key;
};

// The support service's answer for one accepted code. The token is a credential: it is
// kept in memory for one connect run and never logged, shown or stored.
struct authResponse {
    bool OK = false;
    std::string SessionToken;
    rustDeskServer RustDesk;
};

// Decodes an accepted answer's body; fails with the JSON reader's error. No cap of its own: the
// caller reads at most 1 MiB.
Expected<authResponse> decodeAuthResponse(std::string_view body);

// A refusal: the `error` member's text as the service wrote it (for the person), else an
// HttpStatus failure "HTTP <status>" with the body's first 200 characters of text (for the
// technician).
Error refusal(int status, std::string_view body);

} // namespace kalmera
