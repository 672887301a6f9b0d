#include "rustdesk/reachability.h"

#include "core/test_seams.h"
#include "rustdesk/config.h"
#include "rustdesk/id.h"

#include <algorithm>
#include <optional>
#include <thread>

namespace kalmera {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds recordPoll{100};
// A server that holds a connection open without answering costs this, not the whole wait.
constexpr std::chrono::seconds askBound{3};
// RustDesk sends its registration every few seconds; asking faster learns nothing new.
constexpr std::chrono::seconds askInterval{2};
constexpr std::chrono::seconds slowAfter{4};

std::chrono::milliseconds since(Clock::time_point begin) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
}

bool registeredNow(const Beforehand& before, const RegistrationRecord& now) {
    return !before.first.confirmed && now.confirmed && now.written > before.first.readAt &&
           now.written > before.servingStarted;
}

} // namespace

std::string sessionPrefix(std::string_view host) { return registrationPrefix(customRendezvousServer(host)); }

Watched watching(const RunningProcess& serving, std::string_view host) {
    return {.record = [prefix = sessionPrefix(host)] { return readRegistrationRecord(prefix); },
            .running = [serving] { return stillRunning(serving); },
            // The running program answers for itself: RustDesk's pipe answers only its own path.
            .id = [image = serving.image](std::chrono::milliseconds bound) { return rustDeskID(image, bound); },
            .online = [host = std::string(host)](
                          std::string_view id, std::chrono::milliseconds bound) { return askServer(host, id, bound); }};
}

OnlineAnswer askServer(std::string_view host, std::string_view id, std::chrono::milliseconds bound) {
    std::string server = rendezvousServer(host);
    if (const std::string address = testResolvedAddress(); !address.empty())
        server = address + server.substr(server.rfind(':'));
    return askOnline(server, id, std::min<std::chrono::milliseconds>(bound, askBound));
}

Reachability awaitReachable(const Watched& watched, const Beforehand& before, std::chrono::milliseconds bound,
                            const std::function<void()>& stillWaiting) {
    const auto begin = Clock::now();
    const auto deadline = begin + bound;
    const auto left = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()); };
    auto nextAsk = begin;
    bool told = false;
    std::optional<RegistrationRecord> idRead; // the record as it stood when reach.id was read
    Reachability reach;
    for (;;) {
        const RegistrationRecord record = watched.record();
        reach.recordWritten = record.written;
        reach.waited = since(begin);
        if (registeredNow(before, record)) {
            reach.proof = Proof::Registered;
            return reach;
        }
        if (!watched.running()) {
            reach.ended = true;
            return reach;
        }
        // RustDesk stores its record on every change of its ID before --get-id tells the new
        // one: while the record has not moved, the ID read last is the ID it holds. A record that
        // moved is asked about at once.
        const bool moved = !idRead || !sameRecord(*idRead, record);
        if (record.confirmed && (moved || Clock::now() >= nextAsk)) {
            nextAsk = Clock::now() + askInterval;
            if (moved || reach.id.empty()) {
                idRead = record;
                reach.id = watched.id(left());
                if (reach.firstId.empty()) reach.firstId = reach.id;
            }
            if (reach.id.empty()) {
                reach.onlineAnswer = "nessun ID da chiedere";
            } else if (reach.id == before.heldElsewhere) {
                reach.onlineAnswer =
                    before.heldElsewhereAnswer + " per l'ID " + reach.id + " prima dell'avvio di RustDesk";
            } else if (const auto answer = watched.online(reach.id, left()); answer.presence != Presence::Online) {
                reach.onlineAnswer = answer.told;
            } else if (const auto after = watched.record(); after.confirmed && sameRecord(after, *idRead)) {
                reach.onlineAnswer = answer.told;
                reach.proof = Proof::KnownOnline;
                reach.waited = since(begin);
                return reach;
            } else {
                // The ID may have changed while the server was asked: that answer may be about
                // another machine's.
                reach.onlineAnswer = "online, ma il registro di RustDesk è cambiato durante la richiesta";
            }
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            reach.waited = since(begin);
            return reach;
        }
        if (!told && now - begin >= slowAfter) {
            told = true;
            stillWaiting();
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(recordPoll, deadline - now));
    }
}

} // namespace kalmera
