#pragma once

#include "platform/running_processes.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace kalmera {

// How a technician's RustDesk can be known to reach this PC's: by the server having accepted
// its registration. RustDesk's --get-id answers whether or not it has.
enum class Proof {
    Registered, // RustDesk recorded the server's acceptance after its start
    KnownOnline, // recorded before, unchanged since, and the server reports the ID online
    None,
};

struct Reachability {
    Proof proof = Proof::None;
    bool ended = false; // the serving RustDesk ended while it was waited for
    std::chrono::milliseconds waited{0};
    SystemTime recordWritten = 0;
    std::string prefix; // the name of the server in RustDesk's record
    std::string onlineAnswer; // what the server said of the ID, if it was asked
};

// Waits at most `bound` for the serving RustDesk, on the server of `host` (as the session names
// it), to be reachable, checking a few times a second; a RustDesk that ends meanwhile (one that
// gave way to another's window) ends the wait. `id` gives the ID to ask the server about, and is
// called only when the server must be asked. `stillWaiting` is called once when the wait passes
// a few seconds, for the user's page.
Reachability awaitReachable(const RunningProcess& serving, std::string_view host,
                            const std::function<std::string()>& id, std::chrono::milliseconds bound,
                            const std::function<void()>& stillWaiting);

} // namespace kalmera
