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
constexpr std::chrono::seconds stallLimit{30};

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
                      .idle = boundOrTestOverride("KALMERA_TEST_KEEPALIVE_SECONDS", keepAliveIdle),
                      .stall = boundOrTestOverride("KALMERA_TEST_STALL_SECONDS", stallLimit)});

    std::thread([limit = boundOrTestOverride("KALMERA_TEST_LIFETIME_SECONDS", lifetime)] {
        std::this_thread::sleep_for(limit);
        // Ending the process closes the listener and every connection at once, requests in
        // progress included; only a configuration write is let finish.
        auto noWrites = holdConfigurationWrites();
        endThisProcess();
    }).detach();

    // The serving thread gets a moment to reach its first accept before the browser asks.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    openBrowser(address);
    if (pageOpened) pageOpened();
    parkThisThread();
}

} // namespace kalmera
