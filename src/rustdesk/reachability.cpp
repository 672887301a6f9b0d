/*
 * Polls until a running RustDesk is shown to be reachable, the process ends or the time runs out.
 * Each round reads RustDesk's registration record, then checks the process, and asks the server
 * only when the record holds a confirmation no newer than the start. A timeout still returns the
 * last record time and server answer, with proof left at None.
 */
#include "rustdesk/reachability.h"

#include "rustdesk/config.h"
#include "rustdesk/online.h"
#include "rustdesk/registration.h"

#include <algorithm>
#include <thread>

namespace kalmera {

namespace {

constexpr std::chrono::milliseconds recordPoll{100};
// A server that holds a connection open without answering costs this, not the whole wait.
constexpr std::chrono::seconds askBound{3};
// RustDesk sends its registration every few seconds; asking faster learns nothing new.
constexpr std::chrono::seconds askInterval{2};
constexpr std::chrono::seconds slowAfter{4};

} // namespace

Reachability awaitReachable(const RunningProcess& serving, std::string_view host,
                            const std::function<std::string()>& id, std::chrono::milliseconds bound,
                            const std::function<void()>& stillWaiting) {
    using Clock = std::chrono::steady_clock;
    const auto begin = Clock::now();
    const auto deadline = begin + bound;
    auto nextAsk = begin;
    bool told = false;
    Reachability reach;
    reach.prefix = registrationPrefix(customRendezvousServer(host));
    for (;;) {
        const RegistrationRecord record = readRegistrationRecord(reach.prefix);
        reach.recordWritten = record.written;
        reach.waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
        // A confirmation no newer than the start may be left from an earlier run and proves
        // nothing about this one.
        if (record.confirmed && record.written > serving.started) {
            reach.proof = Proof::Registered;
            return reach;
        }
        // Tested after the record, so a registration already written counts even if the process
        // has just ended.
        if (!stillRunning(serving)) {
            reach.ended = true;
            return reach;
        }
        // A repeat customer's RustDesk finds itself registered and rewrites nothing: only the
        // server can tell that it is there now.
        if (record.confirmed && Clock::now() >= nextAsk) {
            const std::string asked = id();
            // Reading the ID takes time too, so what is left can be negative: the clamp below
            // turns 7 s into 3 s and -50 ms into 100 ms, and the last ask can end past the bound.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            const auto answer = asked.empty()
                                    ? OnlineAnswer{Presence::NoAnswer, "nessun ID da chiedere"}
                                    : askOnline(rendezvousServer(host), asked,
                                                std::clamp<std::chrono::milliseconds>(left, recordPoll, askBound));
            reach.onlineAnswer = answer.told;
            if (answer.presence == Presence::Online) {
                reach.proof = Proof::KnownOnline;
                reach.waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
                return reach;
            }
            // Counted from the answer: an ask that took 3 s puts the next at least 5 s after it
            // began.
            nextAsk = Clock::now() + askInterval;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            reach.waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - begin);
            return reach;
        }
        if (!told && now - begin >= slowAfter) {
            told = true;
            stillWaiting();
        }
        // With 40 ms left this sleeps about 40, and the record is read once more before the wait
        // gives up.
        std::this_thread::sleep_for(std::min<Clock::duration>(recordPoll, deadline - now));
    }
}

} // namespace kalmera
