#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalmera {

// RustDesk's rendezvous server tells, on the TCP port before its own, which of a list of IDs
// registered in the last 30 seconds: one RendezvousMessage holding an OnlineRequest, framed as
// RustDesk frames every message on TCP (a length header of one to four bytes), and no key.

// The framed request for `peers`, sent as `id`.
std::string onlineRequestFrame(std::string_view id, const std::vector<std::string>& peers);

// The states of the first OnlineResponse among the whole frames of `received` (the server's
// other messages skipped); nullopt while none has arrived whole or the bytes are no frames. No cap
// of its own: its caller reads at most 64 KiB.
std::optional<std::string> onlineStates(std::string_view received);

// Whether the states mark the peer at `index` of the request online: one bit a peer, from the
// first byte's highest bit on.
bool markedOnline(std::string_view states, size_t index);

} // namespace kalmera
