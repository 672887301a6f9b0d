#include "webui/local_ui.h"

#include "core/test_seams.h"
#include "platform/files.h"
#include "platform/process.h"
#include "rustdesk/config.h"
#include "webui/routes.h"
#include "webui/server.h"

#include <chrono>
#include <string>
#include <thread>

namespace kalmera {

namespace {

constexpr std::chrono::seconds lifetime{2700};
constexpr std::chrono::seconds headerTimeout{5};
constexpr std::chrono::seconds keepAliveIdle{120};
// A page's request body is a few bytes; half a minute is room for the slowest link.
constexpr std::chrono::seconds bodyTimeout{30};
constexpr std::chrono::seconds stallLimit{30};
// Longer than a configuration write can last, its wait for a file held by a scanner included.
constexpr std::chrono::seconds writeGrace{30};

} // namespace

void openBrowser(std::string_view address) {
    (void)startChild("rundll32.exe", {"url.dll,FileProtocolHandler", std::string(address)});
}

Error startLocalUI(const std::function<void()>& pageOpened) {
    auto server = webui::Server::listen();
    if (!server) return wrap("avvio interfaccia locale", server.error());

    const unsigned short port = (*server)->port();
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
    (*server)->start([port](const webui::Request& request) { return webui::route(request, port); },
                     {.header = headerTimeout,
                      .body = boundOrTestOverride("KALMERA_TEST_BODY_SECONDS", bodyTimeout),
                      .idle = boundOrTestOverride("KALMERA_TEST_KEEPALIVE_SECONDS", keepAliveIdle),
                      .stall = boundOrTestOverride("KALMERA_TEST_STALL_SECONDS", stallLimit)});

    std::thread([limit = boundOrTestOverride("KALMERA_TEST_LIFETIME_SECONDS", lifetime)] {
        std::this_thread::sleep_for(limit);
        // Ending the process closes the listener and every connection at once, requests in
        // progress included; only a configuration write is let finish, for a bounded time.
        auto noWrites = holdConfigurationWrites(writeGrace);
        endThisProcess();
    }).detach();

    // The listener already queues a browser that comes early; the pause only lets the serving
    // thread start before the first request arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    openBrowser(address);
    if (pageOpened) pageOpened();
    parkThisThread();
}

} // namespace kalmera
