// The yardstick: a bare Beast server, one thread per connection, answering every request
// with a short text. Built with the launcher's toolchain and flags and run the same way.
//   bare_server.exe <file to write its process id to>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <windows.h>

#include <string>
#include <thread>

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

static void serve(tcp::socket socket) {
    boost::beast::flat_buffer buffer;
    boost::beast::error_code ec;
    for (;;) {
        http::request<http::string_body> request;
        http::read(socket, buffer, request, ec);
        if (ec) return;
        http::response<http::string_body> response{http::status::ok, request.version()};
        response.set(http::field::content_type, "text/plain");
        response.body() = "hello";
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        http::write(socket, response, ec);
        if (ec || !response.keep_alive()) return;
    }
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    net::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0));
    std::string id = std::to_string(GetCurrentProcessId());
    HANDLE file = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written;
    WriteFile(file, id.data(), DWORD(id.size()), &written, nullptr);
    CloseHandle(file);
    for (;;) {
        tcp::socket socket(io);
        acceptor.accept(socket);
        std::thread(serve, std::move(socket)).detach();
    }
}
