#pragma once

#include "base/error.h"
#include "webui/http.h"

#include <chrono>
#include <functional>
#include <memory>

namespace kalmera::webui {

using Handler = std::function<Response(const Request&)>;
// Whether a request shows that it comes from the page the launcher opened.
using Trusts = std::function<bool(const Request&)>;

struct Timeouts {
    std::chrono::seconds header; // a request's whole header, from its first byte (or the accept)
    std::chrono::seconds body; // a request's whole body, from the end of its header
    std::chrono::seconds idle; // a kept-alive connection's wait for its next request
    std::chrono::seconds stall; // an answer that makes no progress at all
};

// A plain HTTP/1.1 server on a loopback TCP listener. Each connection is served on a thread
// of its own, and at most 256 at once. The header and the body must each arrive within their
// bound however slowly they trickle, a body may hold 64 KiB, an answer that stalls closes the
// connection, a connection that never showed the page's secret has one request in flight at
// most, and with every slot taken such a connection, whatever it is doing, or else an idle one
// of the page's, makes room. That bounds what one misbehaving client holds, and the page keeps
// its place among any number of others.
class Server {
public:
    // Opens the listener on 127.0.0.1 with a port the system picks.
    static Expected<std::unique_ptr<Server>> listen();
    ~Server();

    unsigned short port() const;

    // Accepts and serves connections on a new thread until accepting fails for good. That
    // thread and the connections' threads share the server's state: they may outlive this object.
    // `trusts` marks the connections of the page, which are closed last to make room.
    void start(Handler handler, Timeouts timeouts, Trusts trusts = {});

    struct Impl;

private:
    explicit Server(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

} // namespace kalmera::webui
