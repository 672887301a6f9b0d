#pragma once

#include "base/error.h"
#include "platform/running_processes.h"

#include <chrono>
#include <string_view>
#include <vector>

namespace kalmera {

// RustDesk reads its configuration once, at its start: a RustDesk of this user and session
// running `executable` or the unpacked program must be restarted to take a new server.
std::vector<RunningProcess> runningRustDesk(std::string_view executable);

// What the running RustDesk says of an incoming session. RustDesk's main process starts helpers
// of its own image: "--cm", the connection manager, is the one that means a session (ending
// the main process would end it); "--check-hwcodec-config", "--portable-service" and the like
// are not. A helper whose command line cannot be read cannot be told apart.
enum class IncomingSession { None, Open, CannotTell };
IncomingSession incomingSession(const std::vector<RunningProcess>& processes);

// The RustDesk that a start of `started` left running, judged after the start's pause.
// RustDesk's released exe (the managed copy) is a packer: it unpacks the real program, which
// takes long on a first start, starts it and ends. Its end is waited for, up to `packerBound`
// (a packer still at work then is ended by its handle), and the RustDesk that runs is its
// unpacked child, begun after the start and still running. Any other RustDesk runs as it was
// started. An error names what went wrong, for the technician.
Expected<RunningProcess> startedRustDesk(const RunningProcess& started, std::chrono::milliseconds packerBound);

// The process whose RustDesk main window (one per session, whatever the exe's path) is open
// in this session; nullopt when there is none.
std::optional<RunningProcess> rustDeskWindowOwner();

} // namespace kalmera
