#pragma once

#include <chrono>
#include <cstdint>

namespace kalmera {

// Bounds each blocking receive on `socket` (0: no bound). A receive that runs out fails,
// and the socket is fit only to be closed.
void setReceiveTimeout(std::uintptr_t socket, std::chrono::milliseconds bound);

// Bounds each blocking send on `socket` likewise: a send that cannot hand over a single byte
// within `bound` fails.
void setSendTimeout(std::uintptr_t socket, std::chrono::milliseconds bound);

// Waits at most `limit` for `socket` to have something to read (for a listener: a connection
// to accept). False when the time ran out or the socket cannot be waited on.
bool waitReadable(std::uintptr_t socket, std::chrono::milliseconds limit);

// Ends both directions of `socket` from another thread: a receive blocked on it returns.
void shutdownSocket(std::uintptr_t socket);

} // namespace kalmera
