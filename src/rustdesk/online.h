#pragma once

#include "rustdesk/online_codec.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalmera {

// RustDesk's rendezvous server tells, on the TCP port before its own, which of a list of IDs
// registered in the last 30 seconds (its frames: rustdesk/online_codec.h).

enum class Presence { Online, Offline, NoAnswer };
struct OnlineAnswer {
    Presence presence = Presence::NoAnswer;
    std::string told; // for the log: "online", "offline" or why there was no answer
};

// Asks the rendezvous server of `rendezvous` ("host:port", as RustDesk reaches it) whether `id`
// is online, within `bound` in all: the name lookup, the connection, the request and the answer.
OnlineAnswer askOnline(std::string_view rendezvous, std::string_view id, std::chrono::milliseconds bound);

} // namespace kalmera
