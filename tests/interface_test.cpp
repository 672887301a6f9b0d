#include "core/layout.h"
#include "webui/elevated_start.h"
#include "webui/server.h"
#include "support.h"

#include <gtest/gtest.h>
#include <winsock2.h>

#include <atomic>
#include <memory>
#include <optional>

namespace kalmera {
namespace {

// An interface with administrator rights would start RustDesk with them: it hands itself to
// the desktop shell, which starts it as the logged-on user, or tells the user to open the
// assistance from the desktop icon; only the run the shell itself started elevated goes on.
TEST(ElevatedInterface, HandsItselfToTheShellOrTellsTheUserAndNeverServes) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        bool shell;
        bool seen;
        bool serves;
        std::optional<std::string> handedOver; // the arguments the shell was asked to start it with
        bool told;
    };
    const Case cases[] = {
        {"from the desktop icon, with a shell", {"--open"}, true, true, false, "--open --from-shell", false},
        {"no arguments, with a shell", {}, true, true, false, "--open --from-shell", false},
        {"no shell", {"--open"}, false, true, false, "--open --from-shell", true},
        {"no shell and nobody to see a box", {"--open"}, false, false, false, "--open --from-shell", false},
        {"started by a shell that is elevated itself",
         {"--open", "--from-shell"},
         true,
         true,
         true,
         std::nullopt,
         false},
    };
    testing::TempDir dir;
    testing::ScopedEnv pf("KALMERA_TEST_PROGRAM_FILES", dir / "pf");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<std::string> asked;
        std::string askedPath;
        std::vector<std::string> shown;
        const bool serves =
            servesAsAdministrator(c.arguments, {.startFromShell =
                                                    [&](std::string_view path, std::string_view arguments) {
                                                        askedPath = path;
                                                        asked = arguments;
                                                        return c.shell;
                                                    },
                                                .windowsSeen = [&] { return c.seen; },
                                                .message = [&](std::string_view text) { shown.emplace_back(text); }});
        EXPECT_EQ(serves, c.serves);
        EXPECT_EQ(asked, c.handedOver);
        if (asked) {
            EXPECT_EQ(askedPath, installedExe());
        }
        if (c.told) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0], "L'assistenza non si apre con i privilegi di amministratore.\n\nAprila dall'icona "
                                "KALMERA Assistenza Remota sul desktop.");
        } else {
            EXPECT_TRUE(shown.empty());
        }
    }
}

// A loopback client that sends its bytes at once and reads what comes until the server closes.
class Client {
public:
    explicit Client(unsigned short port) : socket_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        DWORD bound = 15000;
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&bound), sizeof bound);
    }
    ~Client() { closesocket(socket_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool send(const std::string& bytes) {
        return connected_ && ::send(socket_, bytes.data(), int(bytes.size()), 0) == int(bytes.size());
    }
    std::string readUntilClosed() {
        std::string got;
        char buffer[4096];
        for (int n; (n = recv(socket_, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, n);
        return got;
    }

private:
    SOCKET socket_;
    bool connected_ = false;
};

size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Answers the page's requests (those with the header) at once, and holds every other one until
// released; what the handlers share outlives the test, as their threads may.
class LocalServer : public ::testing::Test {
protected:
    struct Shared {
        HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::atomic<int> held = 0;
    };

    LocalServer() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~LocalServer() override { SetEvent(shared_->release); }

    unsigned short start() {
        auto server = webui::Server::listen();
        EXPECT_TRUE(server);
        const unsigned short port = (*server)->port();
        (*server)->start(
            [shared = shared_](const webui::Request& request) {
                if (request.header("X-Page").empty()) {
                    ++shared->held;
                    WaitForSingleObject(shared->release, 30000);
                }
                return webui::Response{200, {}, "answer"};
            },
            {.header = std::chrono::seconds(5),
             .body = std::chrono::seconds(5),
             .idle = std::chrono::seconds(30),
             .stall = std::chrono::seconds(30)},
            [](const webui::Request& request) { return !request.header("X-Page").empty(); });
        server_ = std::move(*server);
        return port;
    }

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::unique_ptr<webui::Server> server_;
};

// Every slot taken by a connection that never showed the page's secret and is being answered:
// the page still gets in, by closing one of them.
TEST_F(LocalServer, ConnectionsWithoutTheSecretMakeRoomWhateverTheyAreDoing) {
    const unsigned short port = start();
    std::vector<std::unique_ptr<Client>> others;
    for (int i = 0; i < 256; ++i) {
        others.push_back(std::make_unique<Client>(port));
        ASSERT_TRUE(others.back()->send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    }
    for (int i = 0; i < 200 && shared_->held < 256; ++i) Sleep(50);
    ASSERT_EQ(shared_->held, 256);
    Client page(port);
    ASSERT_TRUE(page.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Page: 1\r\nConnection: close\r\n\r\n"));
    const std::string answer = page.readUntilClosed();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
    EXPECT_TRUE(answer.ends_with("answer")) << answer;
}

// A connection that never showed the secret has one request in flight at most: what it sent
// before reading its answer is never answered. The page's connection keeps its pipelining.
TEST_F(LocalServer, OnlyThePagesConnectionsArePipelined) {
    SetEvent(shared_->release);
    const unsigned short port = start();
    for (const bool page : {false, true}) {
        SCOPED_TRACE(page ? "the page's" : "another's");
        const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(page ? "X-Page: 1\r\n" : "");
        Client client(port);
        ASSERT_TRUE(client.send(request + "\r\n" + request + "\r\n" + request + "Connection: close\r\n\r\n"));
        const std::string answers = client.readUntilClosed();
        EXPECT_EQ(countOf(answers, "HTTP/1.1 200 "), page ? 3u : 1u) << answers;
    }
}

} // namespace
} // namespace kalmera
