#pragma once

#include "platform/running_processes.h"

#include <optional>
#include <string_view>
#include <vector>

namespace kalmera {

// RustDesk reads its configuration once, at its start: a RustDesk of this user and session
// running `executable` or the unpacked program must be restarted to take a new server.
std::vector<RunningProcess> runningRustDesk(std::string_view executable);

// Whether one of them holds an incoming session: RustDesk's main process starts a helper of
// its own image (--cm) for it, and ending the main process would end the session.
bool holdsIncomingSession(const std::vector<RunningProcess>& processes);

// The RustDesk that a start left running, judged after the start's pause: the started process
// itself, or, for RustDesk's released exe, the unpacked program it started, both begun no
// earlier than `started`. nullopt when it has already ended, as a second instance does.
std::optional<RunningProcess> startedRustDesk(const RunningProcess& started);

} // namespace kalmera
