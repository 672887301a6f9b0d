#pragma once

#include "base/error.h"
#include "platform/running_processes.h"

#include <chrono>
#include <string_view>
#include <vector>

namespace kalmera {

// Starts RustDesk with no arguments, as this user, working in its own folder.
Expected<RunningProcess> startRustDesk(std::string_view executable);

// RustDesk reads its configuration once, at its start: a RustDesk of this user and session
// running `executable` or the unpacked program must be restarted to take a new server.
std::vector<RunningProcess> runningRustDesk(std::string_view executable);

// What the running RustDesk says of an incoming session. RustDesk's main process starts helpers
// of its own image: "--cm", the connection manager, is the one that means a session (ending
// the main process would end it); "--check-hwcodec-config", "--portable-service" and the like
// are not. A helper whose command line cannot be read cannot be told apart.
enum class IncomingSession { None, Open, CannotTell };
IncomingSession incomingSession(const std::vector<RunningProcess>& processes);

// `main` and the helpers it started of its own image ("--cm" and the like), as they run now;
// empty when `main` has ended.
std::vector<RunningProcess> rustDeskWithHelpers(const RunningProcess& main);

// The RustDesk that a start of `started` left running, told apart by what the started process
// does, never by where its file lies (a firm's mirror may ship RustDesk itself). RustDesk's
// released exe is a packer: it unpacks the real program, which takes long on a first start,
// starts it and ends; the RustDesk that runs is then its unpacked child, begun after the start
// and still running. RustDesk itself runs on and owns its main window. One that does neither
// within `bound` is ended by its handle. An error names what went wrong, for the technician.
Expected<RunningProcess> startedRustDesk(const RunningProcess& started, std::chrono::milliseconds bound);

// The process whose RustDesk main window (one per session, whatever the exe's path) is open
// in this session; nullopt when there is none.
std::optional<RunningProcess> rustDeskWindowOwner();

} // namespace kalmera
