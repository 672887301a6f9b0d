#include "webui/local_ui.h"

#include "core/test_seams.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/session_event.h"
#include "rustdesk/config.h"
#include "webui/page_secret.h"
#include "webui/routes.h"
#include "webui/server.h"

#include <chrono>
#include <string>
#include <thread>

namespace kalmera {

namespace {

constexpr std::chrono::seconds lifetime{2700};
constexpr std::string_view interfaceEvent = "KALMERA Assistenza Remota Interfaccia";
constexpr std::chrono::seconds headerTimeout{5};
constexpr std::chrono::seconds keepAliveIdle{120};
// A page's request body is a few bytes; half a minute is room for the slowest link.
constexpr std::chrono::seconds bodyTimeout{30};
constexpr std::chrono::seconds stallLimit{30};
// Longer than a configuration write or a restart of RustDesk can last: RustDesk's end (10 s)
// and a wait for a file held by a scanner (5 s) included.
constexpr std::chrono::seconds writeGrace{30};

} // namespace

void openBrowser(std::string_view address) {
    (void)startChild("rundll32.exe", {"url.dll,FileProtocolHandler", std::string(address)},
                     {.workingFolder = systemFolder()});
}

Expected<Claim> claimInterface() { return claimSessionEvent(interfaceEvent); }

Error startLocalUI(const UniqueHandle& claim, const std::function<void()>& pageOpened) {
    // 128 bits: no other program on the PC can guess it.
    auto secret = randomHex(16);
    if (!secret) return wrap("avvio interfaccia locale", secret.error());
    auto server = webui::Server::listen();
    if (!server) return wrap("avvio interfaccia locale", server.error());

    const webui::PageOrigin origin{(*server)->port(), *secret};
    // In the fragment, which a browser sends to no server and no referrer carries.
    const std::string address = "http://127.0.0.1:" + std::to_string(origin.port) + "/#" + origin.secret;
    (*server)->start([origin](const webui::Request& request) { return webui::route(request, origin); },
                     {.header = headerTimeout,
                      .body = boundOrTestOverride("KALMERA_TEST_BODY_SECONDS", bodyTimeout),
                      .idle = boundOrTestOverride("KALMERA_TEST_KEEPALIVE_SECONDS", keepAliveIdle),
                      .stall = boundOrTestOverride("KALMERA_TEST_STALL_SECONDS", stallLimit)},
                     [secret = origin.secret](const webui::Request& request) {
                         return webui::isPageSecret(request.header(webui::pageSecretHeader), secret);
                     });

    // The lifetime runs on this thread: under Wine each thread holds about a megabyte.
    const auto end = std::chrono::steady_clock::now() + boundOrTestOverride("KALMERA_TEST_LIFETIME_SECONDS", lifetime);

    // The listener already queues a browser that comes early; the pause only lets the serving
    // thread start before the first request arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    openBrowser(address);
    if (pageOpened) pageOpened();
    // The desktop icon clicked again: the same page, not a second interface.
    while (std::chrono::steady_clock::now() < end) {
        if (waitForWake(claim, end))
            openBrowser(address);
        else
            std::this_thread::sleep_until(end); // the lifetime holds even when the wait cannot be made
    }
    // Ending the process closes the listener and every connection at once, requests in progress
    // included; only a configuration write or a restart of RustDesk is let finish, for a bounded
    // time.
    auto noWrites = holdConfigurationWrites(writeGrace);
    endThisProcess();
}

} // namespace kalmera
