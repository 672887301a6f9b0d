#pragma once

#include "platform/clock.h"
#include "platform/running_processes.h"
#include "rustdesk/online.h"
#include "rustdesk/registration.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace kalmera {

// How a technician's RustDesk can be known to reach this PC's: by the server having accepted
// its registration. RustDesk's --get-id answers whether or not it has, and a `true` in its record
// stays while the network blocks it or the server is gone.
enum class Proof {
    Registered, // RustDesk recorded the server's acceptance during this connect
    KnownOnline, // the server reports online the ID this PC holds now
    None,
};

// What the wait knows from before the serving RustDesk was started or found running.
struct Beforehand {
    RegistrationRecord first; // the connect's first reading, before anything was ended or started
    SystemTime servingStarted = 0;
    // An ID the server called online (or would not answer for) before this connect started
    // RustDesk: another machine may hold it on this server, so no "online" for it counts.
    std::string heldElsewhere;
    std::string heldElsewhereAnswer; // what the server said of it then
};

struct Reachability {
    Proof proof = Proof::None;
    bool ended = false; // the serving RustDesk ended while it was waited for
    std::chrono::milliseconds waited{0};
    SystemTime recordWritten = 0;
    std::string onlineAnswer; // what the server said of the ID, if it was asked
    std::string id; // KnownOnline: the ID the server reported; otherwise the last one read, if any
    std::string firstId; // the first ID read while waiting, to tell a change
};

// What the wait looks at: RustDesk's record, whether the serving RustDesk still runs, its ID
// (within the time given) and the server's word on an ID (likewise).
struct Watched {
    std::function<RegistrationRecord()> record;
    std::function<bool()> running;
    std::function<std::string(std::chrono::milliseconds)> id;
    std::function<OnlineAnswer(std::string_view id, std::chrono::milliseconds)> online;
};

// The name RustDesk records the server of `host` (as the session names it) under.
std::string sessionPrefix(std::string_view host);

// The real ones for `serving` on the server of `host`.
Watched watching(const RunningProcess& serving, std::string_view host);

// The server's word on `id`, within `bound`, for the server of `host`; at most one question's bound.
OnlineAnswer askServer(std::string_view host, std::string_view id, std::chrono::milliseconds bound);

// Waits at most `bound` for the serving RustDesk to be reachable, checking a few times a second;
// a RustDesk that ends meanwhile (one that gave way to another's window) ends the wait.
// Registered: the record did not confirm the server at the first reading and does now, in a file
// written after that reading and after the serving RustDesk's start. Anything else needs the
// server's word on the ID read while the record stood as it stands after the answer. `stillWaiting`
// is called once when the wait passes a few seconds, for the user's page.
Reachability awaitReachable(const Watched& watched, const Beforehand& before, std::chrono::milliseconds bound,
                            const std::function<void()>& stillWaiting);

} // namespace kalmera
