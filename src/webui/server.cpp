#include "webui/server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <winsock2.h>

#include <thread>

namespace kalmera::webui {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using boost::beast::error_code;

namespace {

// Handlers look at no more than the first few kilobytes of a body; the rest is read and
// dropped, so a large body costs no memory and still gets its answer.
constexpr size_t keptBody = 64 * 1024;

using Parser = http::request_parser<http::buffer_body>;

Request toRequest(const Parser::value_type& message, std::string body) {
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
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
    DWORD readTimeout = 0;

    // Socket options cost a trip to the system, so an unchanged bound is not set again.
    void setReadTimeout(DWORD ms) {
        if (ms == readTimeout) return;
        setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
        readTimeout = ms;
    }
};

// Reads one request's header lines; all of them must arrive before the deadline. The first
// read, which usually brings them all, uses the whole time-out.
error_code readHeader(Connection& connection, boost::beast::flat_buffer& buffer, Parser& parser,
                      std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    error_code ec;
    for (bool first = true; !parser.is_header_done(); first = false) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return net::error::timed_out;
        connection.setReadTimeout(first ? DWORD(std::chrono::milliseconds(timeout).count()) : DWORD(left.count()));
        http::read_some(connection.socket, buffer, parser, ec);
        if (ec) return ec;
    }
    return ec;
}

// Reads the whole body, keeping its first bytes; a body has no time limit.
error_code readBody(Connection& connection, boost::beast::flat_buffer& buffer, Parser& parser, std::string& kept) {
    char chunk[16 * 1024];
    error_code ec;
    if (!parser.is_done()) connection.setReadTimeout(0);
    while (!parser.is_done()) {
        parser.get().body().data = chunk;
        parser.get().body().size = sizeof chunk;
        http::read(connection.socket, buffer, parser, ec);
        if (ec == http::error::need_buffer) ec = {};
        if (ec) return ec;
        size_t got = sizeof chunk - parser.get().body().size;
        kept.append(chunk, std::min(got, keptBody - std::min(keptBody, kept.size())));
    }
    return ec;
}

// One connection from accept to close, on its own thread.
void serveConnection(tcp::socket socket, std::shared_ptr<const Handler> handler, std::chrono::seconds headerTimeout) {
    Connection connection{std::move(socket)};
    boost::beast::flat_buffer buffer;
    error_code ec;
    for (bool first = true;; first = false) {
        // An idle kept-alive connection may wait for ever; the time-out starts with the next request's first bytes.
        if (!first && buffer.size() == 0) {
            connection.socket.wait(tcp::socket::wait_read, ec);
            if (ec) return;
        }
        Parser parser;
        parser.body_limit(boost::none);
        if (readHeader(connection, buffer, parser, headerTimeout)) return;
        std::string body;
        if (readBody(connection, buffer, parser, body)) return;

        const auto& message = parser.get();
        bool keepAlive = message.keep_alive();
        auto answer = toMessage((*handler)(toRequest(message, std::move(body))), message.version(), keepAlive);
        http::write(connection.socket, answer, ec);
        if (ec || !keepAlive) break;
    }
    connection.socket.shutdown(tcp::socket::shutdown_send, ec);
}

} // namespace

// The io_context is never run: every socket operation here is a blocking one.
struct Server::Impl {
    net::io_context io;
    tcp::acceptor acceptor{io};
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;

Expected<std::unique_ptr<Server>> Server::listen() {
    auto impl = std::make_unique<Impl>();
    boost::system::error_code ec;
    tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen tcp 127.0.0.1:0: " + ec.message());
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

unsigned short Server::port() const { return impl_->acceptor.local_endpoint().port(); }

void Server::start(Handler handler, std::chrono::seconds headerTimeout) {
    auto shared = std::make_shared<const Handler>(std::move(handler));
    std::thread([impl = impl_.get(), shared, headerTimeout] {
        for (;;) {
            tcp::socket socket(impl->io);
            boost::system::error_code ec;
            impl->acceptor.accept(socket, ec);
            if (ec == net::error::operation_aborted || ec == net::error::bad_descriptor) return;
            if (ec) {
                // Out of sockets or a client that gave up: try again shortly rather than spin.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            std::thread(serveConnection, std::move(socket), shared, headerTimeout).detach();
        }
    }).detach();
}

} // namespace kalmera::webui
