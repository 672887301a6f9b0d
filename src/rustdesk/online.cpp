#include "rustdesk/online.h"

#include "platform/socket.h"
#include "rustdesk/online_codec.h"

#include <algorithm>
#include <cstdlib>

namespace kalmera {

namespace {

// An answer is a few bytes a peer; anything near this is not the server's answer. The codec has
// no cap of its own: this is it.
constexpr size_t answerLimit = 64 * 1024;

} // namespace

OnlineAnswer askOnline(std::string_view rendezvous, std::string_view id, std::chrono::milliseconds bound) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + bound;
    // Never 0, which a socket's own time-out reads as none.
    const auto left = [&] {
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                        std::chrono::milliseconds(1));
    };
    const size_t colon = rendezvous.rfind(':');
    const int port = colon == std::string_view::npos ? 0 : std::atoi(std::string(rendezvous.substr(colon + 1)).c_str());
    if (port < 2) return {Presence::NoAnswer, "nessuna porta per la richiesta"};
    const std::string_view host = rendezvous.substr(0, colon);
    auto connection = connectTcp(host, static_cast<unsigned short>(port - 1), left());
    if (!connection) return {Presence::NoAnswer, connection.error().text};
    if (auto sent = sendAll(*connection, onlineRequestFrame(id, {std::string(id)}), left()); !sent)
        return {Presence::NoAnswer, sent.error().text};
    std::string received;
    while (received.size() < answerLimit) {
        if (auto states = onlineStates(received))
            return markedOnline(*states, 0) ? OnlineAnswer{Presence::Online, "online"}
                                            : OnlineAnswer{Presence::Offline, "offline"};
        auto more = receiveSome(*connection, 4096, left());
        if (!more) return {Presence::NoAnswer, more.error().text};
        if (more->empty()) return {Presence::NoAnswer, "connessione chiusa senza risposta"};
        received += *more;
    }
    return {Presence::NoAnswer, "risposta non riconosciuta"};
}

} // namespace kalmera
