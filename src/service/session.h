#pragma once

#include "base/error.h"

#include <string>
#include <string_view>

namespace kalmera {

// What the page tells of the RustDesk this user's interface started and left serving.
enum class SessionState {
    None, // nothing of this user's interface to follow (an installed RustDesk, another installation's, none started)
    Waiting, // it runs and no technician's session helper does
    Session, // its session helper ("--cm") runs: a technician asks to connect or is connected
    Left, // a session helper ran and has ended, and RustDesk still runs
    Ended, // it no longer runs
};

struct SessionView {
    SessionState state = SessionState::None;
    std::string message; // the sentence for the page; empty for None
};

// "none", "waiting", "session", "left", "ended".
std::string_view sessionStateName(SessionState state);

// The serving RustDesk as it is now, from one process snapshot taken at most once a second
// however many pages ask; each change is logged once.
SessionView followSession();

// Ends the serving RustDesk and its helpers, all or none, by handle, once any connect in progress
// is done. While a session helper runs it is ended only when `sessionConfirmed` (the customer
// pressed again): the page's view may be two seconds old. Never a RustDesk of another
// installation or an installed one: only the one this user's interface noted starting. The
// error's status is 409 when a session runs unconfirmed.
Expected<std::string> endAssistance(bool sessionConfirmed);

} // namespace kalmera
