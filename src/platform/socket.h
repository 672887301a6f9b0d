#pragma once

#include "base/error.h"
#include "platform/handle.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// One address of a host, as the system's resolver gave it.
struct SocketAddress {
    int family = 0;
    std::string bytes; // the sockaddr
};

// The addresses of `host` (a name or an address) for a TCP `port`, from the system's resolver.
using Lookup = std::function<Expected<std::vector<SocketAddress>>(std::string_view host, unsigned short port)>;
Expected<std::vector<SocketAddress>> lookUpHost(std::string_view host, unsigned short port);

// `lookup` on a thread of its own, waited for at most `bound` and abandoned then: a resolver that
// never answers costs no more, and the thread frees what it finds whenever it ends.
Expected<std::vector<SocketAddress>> lookUpWithin(std::string_view host, unsigned short port,
                                                  std::chrono::milliseconds bound, const Lookup& lookup = lookUpHost);

// A TCP connection to `host` and `port` within `bound` in all: the name lookup and each of the
// host's addresses in turn share it.
Expected<UniqueSocket> connectTcp(std::string_view host, unsigned short port, std::chrono::milliseconds bound);

// Sends all of `bytes`; each send may wait `bound` to hand anything over.
Status sendAll(const UniqueSocket& socket, std::string_view bytes, std::chrono::milliseconds bound);

// What arrives next, at most `limit` bytes, waiting at most `bound` for it; empty when the
// peer has closed the connection.
Expected<std::string> receiveSome(const UniqueSocket& socket, size_t limit, std::chrono::milliseconds bound);

} // namespace kalmera
