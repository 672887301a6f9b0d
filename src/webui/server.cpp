#include "webui/server.h"

#include "base/utf8.h"
#include "platform/process.h"
#include "platform/socket.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace kalmera::webui {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using boost::beast::error_code;

namespace {

// A browser sends every cookie it holds for 127.0.0.1, other local web apps' included.
constexpr std::uint32_t headerLimit = 64 * 1024;
// Handlers look at no more than the first few kilobytes of a body; a larger one is refused.
constexpr std::uint64_t bodyLimit = 64 * 1024;
// Each connection holds a thread; a local process opening thousands must not exhaust them.
constexpr int connectionLimit = 256;
// Threads of connections that just ended need a moment to let go of their sockets.
constexpr std::chrono::seconds exitGrace{1};
// How long the request bytes still coming after a refusal are read and dropped before the close.
constexpr std::chrono::seconds drainLimit{2};

using Parser = http::request_parser<http::buffer_body>;

// What ends a connection, and with which answer if any.
enum class Outcome { Close, BadRequest, HeaderTooLarge, BodyTooLarge };

Outcome outcomeOf(const error_code& ec) {
    if (ec == http::error::header_limit) return Outcome::HeaderTooLarge;
    if (ec == http::error::body_limit) return Outcome::BodyTooLarge;
    if (ec.category() == make_error_code(http::error::need_more).category() && ec != http::error::end_of_stream &&
        ec != http::error::partial_message)
        return Outcome::BadRequest;
    return Outcome::Close;
}

// The path and query of a target, and for the absolute form ("http://host:port/path") its authority.
struct Target {
    std::string path;
    std::optional<std::string> authority;
};

Target splitTarget(std::string_view target) {
    constexpr std::string_view scheme = "http://";
    if (!equalsIgnoringAsciiCase(target.substr(0, scheme.size()), scheme)) return {std::string(target), std::nullopt};
    std::string_view rest = target.substr(scheme.size());
    size_t slash = rest.find_first_of("/?");
    std::string path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    if (path.front() == '?') path.insert(0, "/");
    return {path, std::string(rest.substr(0, slash))};
}

Request toRequest(const Parser::value_type& message, std::string body) {
    Request request;
    request.method = std::string(message.method_string());
    Target target = splitTarget(message.target());
    request.target = target.path;
    for (const auto& field : message) {
        // An absolute-form target names the host itself; the Host header is then ignored.
        if (target.authority && field.name() == http::field::host) continue;
        request.headers.emplace_back(field.name_string(), field.value());
    }
    if (target.authority) request.headers.emplace_back("Host", *target.authority);
    request.body = std::move(body);
    return request;
}

http::response<http::string_body> toMessage(Response response, unsigned version, bool keepAlive) {
    http::response<http::string_body> message{http::status(response.status), version};
    for (auto& [name, value] : response.headers) message.set(name, value);
    message.body() = std::move(response.body);
    message.keep_alive(keepAlive);
    message.prepare_payload();
    return message;
}

// A connection's socket with the bound on each of its blocking reads (0: none). A read that
// times out leaves the socket unusable, which is fine: the connection is closed then.
struct Connection {
    tcp::socket socket;
    std::chrono::milliseconds readTimeout{0};

    // Socket options cost a trip to the system, so an unchanged bound is not set again.
    void setReadTimeout(std::chrono::milliseconds bound) {
        if (bound == readTimeout) return;
        setReceiveTimeout(socket.native_handle(), bound);
        readTimeout = bound;
    }

    error_code readMore(boost::beast::flat_buffer& buffer) {
        error_code ec;
        size_t got = socket.read_some(buffer.prepare(16 * 1024), ec);
        buffer.commit(got);
        return ec;
    }
};

// Reads one request's header: from its first bytes (or the accept) the whole header must arrive
// within `timeout`, however slowly its bytes trickle in.
error_code readHeader(Connection& connection, boost::beast::flat_buffer& buffer, Parser& parser,
                      std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (buffer.size() > 0) {
            error_code ec;
            buffer.consume(parser.put(buffer.data(), ec));
            if (parser.is_header_done()) return {};
            if (ec && ec != http::error::need_more) return ec;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return net::error::timed_out;
        connection.setReadTimeout(left);
        if (auto ec = connection.readMore(buffer)) return ec;
    }
}

// Reads the whole body, which must arrive within `timeout` however slowly it trickles.
error_code readBody(Connection& connection, boost::beast::flat_buffer& buffer, Parser& parser, std::string& body,
                    std::chrono::seconds timeout) {
    char chunk[16 * 1024];
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!parser.is_done()) {
        parser.get().body().data = chunk;
        parser.get().body().size = sizeof chunk;
        error_code ec;
        const size_t used = buffer.size() > 0 ? parser.put(buffer.data(), ec) : 0;
        buffer.consume(used);
        body.append(chunk, sizeof chunk - parser.get().body().size);
        if (ec == http::error::need_buffer) continue; // the chunk is full: more of the buffer waits
        if (ec && ec != http::error::need_more) return ec;
        if (parser.is_done()) break;
        if (used > 0 && buffer.size() > 0) continue;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return net::error::timed_out;
        connection.setReadTimeout(left);
        if (auto read = connection.readMore(buffer)) return read;
    }
    return {};
}

// A close with request bytes still unread goes out as a reset, which can overtake the answer:
// the sending side is shut first, and what still comes is read and dropped for a short while.
void answerAndClose(Connection& connection, http::status status) {
    http::response<http::empty_body> message{status, 11};
    message.keep_alive(false);
    message.prepare_payload();
    error_code ec;
    http::write(connection.socket, message, ec);
    connection.socket.shutdown(tcp::socket::shutdown_send, ec);
    const auto until = std::chrono::steady_clock::now() + drainLimit;
    char sink[16 * 1024];
    while (!ec) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        connection.setReadTimeout(left);
        connection.socket.read_some(net::buffer(sink), ec);
    }
}

bool expectsContinue(const Parser::value_type& message) {
    return equalsIgnoringAsciiCase(std::string_view(message[http::field::expect]), "100-continue");
}

} // namespace

// The io_context is never run: every socket operation here is a blocking one.
struct Server::Impl {
    net::io_context io;
    tcp::acceptor acceptor{io};
    std::atomic<int> connections = 0;

    // What each open connection is doing, by when it began (oldest first), so that with every
    // slot taken the one that matters least makes room. A socket stays open while it is listed:
    // its thread takes it off the list before it closes it.
    enum class State { Reading, Idle, Answering };
    struct Slot {
        std::uintptr_t socket;
        State state = State::Reading;
        bool trusted = false; // a request on it showed the page's secret
    };
    std::mutex slotsLock;
    std::map<std::uint64_t, Slot> slots;
    std::uint64_t slotCount = 0;

    // Ends one connection to make room: the oldest that never showed the page's secret, whatever
    // it is doing (one that never reads its answers would otherwise hold its slot), else the
    // oldest of the page's that only waits; false when none is.
    bool closeOneToMakeRoom() {
        std::lock_guard lock(slotsLock);
        auto pick = [&](auto&& wanted) {
            for (auto it = slots.begin(); it != slots.end(); ++it) {
                if (!wanted(it->second)) continue;
                shutdownSocket(it->second.socket);
                slots.erase(it);
                return true;
            }
            return false;
        };
        return pick([](const Slot& s) { return !s.trusted; }) ||
               pick([](const Slot& s) { return s.trusted && s.state == State::Idle; });
    }

    // Room for one more connection, counted already: a connection that matters less is closed,
    // or one whose thread is already on its way out (off the list, closing its socket) is
    // given a moment to go.
    bool makeRoom() {
        for (const auto until = std::chrono::steady_clock::now() + exitGrace;;) {
            if (connections.load() <= connectionLimit || closeOneToMakeRoom()) return true;
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
};

namespace {

// Lists the connection for the life of its thread, with what it is doing.
class ConnectionSlot {
public:
    ConnectionSlot(Server::Impl& server, std::uintptr_t socket) : server_(server) {
        std::lock_guard lock(server_.slotsLock);
        at_ = server_.slotCount++;
        server_.slots.emplace(at_, Server::Impl::Slot{socket});
    }
    ~ConnectionSlot() {
        std::lock_guard lock(server_.slotsLock);
        server_.slots.erase(at_); // gone already when the accept loop closed it to make room
    }
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;

    // Whether a request on the connection has shown the page's secret, this one included.
    bool set(Server::Impl::State state, bool trusted = false) {
        std::lock_guard lock(server_.slotsLock);
        auto it = server_.slots.find(at_);
        if (it == server_.slots.end()) return trusted;
        it->second.state = state;
        it->second.trusted = it->second.trusted || trusted;
        return it->second.trusted;
    }

private:
    Server::Impl& server_;
    std::uint64_t at_;
};

// One connection from accept to close, on its own thread.
void serveConnection(Server::Impl& server, tcp::socket socket, const Handler& handler, const Trusts& trusts,
                     Timeouts timeouts) {
    Connection connection{std::move(socket)};
    ConnectionSlot slot(server, connection.socket.native_handle());
    // An answer the client does not read must not hold the connection for ever.
    setSendTimeout(connection.socket.native_handle(), timeouts.stall);
    boost::beast::flat_buffer buffer;
    error_code ec;
    for (bool first = true;; first = false) {
        Parser parser;
        parser.header_limit(headerLimit);
        parser.body_limit(bodyLimit);
        if (!first && buffer.size() == 0) {
            slot.set(Server::Impl::State::Idle);
            connection.setReadTimeout(timeouts.idle);
            if (connection.readMore(buffer)) break;
        }
        slot.set(Server::Impl::State::Reading);
        ec = readHeader(connection, buffer, parser, timeouts.header);
        if (!ec && parser.get().count(http::field::host) > 1) ec = http::error::bad_field;
        if (!ec && expectsContinue(parser.get()) && !parser.is_done())
            net::write(connection.socket, net::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), ec);
        std::string body;
        if (!ec) ec = readBody(connection, buffer, parser, body, timeouts.body);
        if (ec) {
            switch (outcomeOf(ec)) {
            case Outcome::BadRequest: return answerAndClose(connection, http::status::bad_request);
            case Outcome::HeaderTooLarge:
                return answerAndClose(connection, http::status::request_header_fields_too_large);
            case Outcome::BodyTooLarge: return answerAndClose(connection, http::status::payload_too_large);
            case Outcome::Close: return;
            }
        }

        const auto& message = parser.get();
        const bool keepAlive = message.keep_alive();
        const bool head = message.method() == http::verb::head;
        const Request request = toRequest(message, std::move(body));
        const bool trusted = slot.set(Server::Impl::State::Answering, trusts && trusts(request));
        // A connection that never showed the secret has one request in flight at most: requests
        // sent before their answers were read would keep its thread answering into a full socket.
        const bool more = keepAlive && (trusted || buffer.size() == 0);
        auto answer = toMessage(handler(request), message.version(), more);
        // HEAD gets the headers of the answer, its Content-Length included, without the body.
        http::response_serializer<http::string_body> serializer{answer};
        if (head)
            http::write_header(connection.socket, serializer, ec);
        else
            http::write(connection.socket, serializer, ec);
        if (ec || !more) break;
    }
    connection.socket.shutdown(tcp::socket::shutdown_send, ec);
}

} // namespace

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;

Expected<std::unique_ptr<Server>> Server::listen() {
    auto impl = std::make_shared<Impl>();
    boost::system::error_code ec;
    tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) keepFromChildren(reinterpret_cast<void*>(impl->acceptor.native_handle()));
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (!ec) impl->acceptor.non_blocking(true, ec);
    // Otherwise a client that gave up before its accept sends Asio into a wait with no bound.
    if (!ec) impl->acceptor.set_option(net::socket_base::enable_connection_aborted(true), ec);
    if (ec) return fail(ec.message());
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

unsigned short Server::port() const { return impl_->acceptor.local_endpoint().port(); }

void Server::start(Handler handler, Timeouts timeouts, Trusts trusts) {
    auto shared = std::make_shared<const std::pair<Handler, Trusts>>(std::move(handler), std::move(trusts));
    std::thread([impl = impl_, shared, timeouts] {
        for (;;) {
            // Under Wine a connection has been seen to wait unserved until the next one came; a
            // bounded wait and a non-blocking accept look again every second.
            waitReadable(impl->acceptor.native_handle(), std::chrono::seconds(1));
            tcp::socket socket(impl->io);
            boost::system::error_code ec;
            impl->acceptor.accept(socket, ec);
            if (ec == net::error::would_block || ec == net::error::try_again || ec == net::error::connection_aborted)
                continue;
            if (ec == net::error::operation_aborted || ec == net::error::bad_descriptor) return;
            // The connection's reads and writes block, each bounded by its own time-outs.
            if (!ec) socket.non_blocking(false, ec);
            if (ec) {
                // Out of sockets or a client that gave up: try again shortly rather than spin.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            // A child started later must not keep this connection (or the port) open.
            keepFromChildren(reinterpret_cast<void*>(socket.native_handle()));
            // With every slot taken, a connection that matters less makes room for this one.
            if (impl->connections.fetch_add(1) >= connectionLimit && !impl->makeRoom()) {
                impl->connections.fetch_sub(1);
                continue; // the socket closes here
            }
            // No failure of one connection (no thread to be had, no memory, a handler that
            // throws) may end the process: that connection closes and serving goes on.
            try {
                std::thread([impl, shared, timeouts, s = std::move(socket)]() mutable {
                    try {
                        serveConnection(*impl, std::move(s), shared->first, shared->second, timeouts);
                    } catch (...) {}
                    impl->connections.fetch_sub(1);
                }).detach();
            } catch (...) {
                impl->connections.fetch_sub(1);
            }
        }
    }).detach();
}

} // namespace kalmera::webui
