#pragma once

#include "base/error.h"
#include "platform/handle.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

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

// closesocket, for the sockets a UniqueSocket holds (a SOCKET travels as a pointer here).
void closeSocketHandle(void* socket);
using UniqueSocket = OwnedHandle<void*, closeSocketHandle>;

// A TCP connection to `host` (a name or an address) and `port`, each of the host's addresses
// tried in turn, within `bound` for the connection (the name lookup has no bound of its own).
Expected<UniqueSocket> connectTcp(std::string_view host, unsigned short port, std::chrono::milliseconds bound);

// Sends all of `bytes`; each send may wait `bound` to hand anything over.
Status sendAll(const UniqueSocket& socket, std::string_view bytes, std::chrono::milliseconds bound);

// What arrives next, at most `limit` bytes, waiting at most `bound` for it; empty when the
// peer has closed the connection.
Expected<std::string> receiveSome(const UniqueSocket& socket, size_t limit, std::chrono::milliseconds bound);

} // namespace kalmera
