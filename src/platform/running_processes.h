#pragma once

#include "base/error.h"
#include "platform/clock.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kalmera {

// A process as a snapshot saw it; its id alone may name another process a moment later, so
// the image and the start time travel with it.
struct RunningProcess {
    unsigned long id = 0;
    unsigned long parentId = 0;
    std::string image; // full path; the file name alone for one that could not be opened
    SystemTime started = 0; // 0 for one that could not be opened
};

// When the process behind the handle started; 0 when that cannot be read.
SystemTime processStartTime(void* process);

enum class Whose {
    ThisUserAndSession, // a process whose user cannot be read counts as this user's
    AnyUserAndSession,
};

// The processes, other than this one, whose image is one of `images` (compared as absolute
// paths without regard to letter case). For any user, a process that cannot be opened even to ask
// its image (another user's, seen without the debug privilege) is listed too when its file name
// is one of theirs: it may run one of them, and ending it is then told as not done.
std::vector<RunningProcess> processesWithImage(const std::vector<std::string>& images,
                                               Whose whose = Whose::ThisUserAndSession);

// The process that started this one, while it still runs and began before this one (an id
// alone may name a later process); nullopt otherwise.
std::optional<RunningProcess> parentProcess();

// The user a process runs as, as the text of its SID ("S-1-5-21-…"); empty when it cannot be read.
std::string processUser(const RunningProcess& process);

// The process's command line as Windows keeps it; nullopt when it cannot be read (another
// user's process, one that has gone).
std::optional<std::string> processCommandLine(const RunningProcess& process);

// The process with this id as it runs now; nullopt when there is none that can be read.
std::optional<RunningProcess> processById(unsigned long id);

// Waits until the process has ended, at most `wait`; true when it has (or was gone already).
bool waitUntilEnded(const RunningProcess& process, std::chrono::milliseconds wait);

// Whether the process still runs: same id, same start time.
bool stillRunning(const RunningProcess& process);

// Whether a process with this id runs but cannot be opened even to ask after it, so that
// whether it is the same one cannot be told.
bool existsUnopenable(const RunningProcess& process);

// Ends each process by handle, after checking that its id still names the same image and
// start, and waits until all have gone or `wait` has passed. All or nothing: when one that
// still runs cannot be opened to be ended (an elevated process, say), none is ended. False
// then, and when one could not be ended after all or was still there at the end of the wait.
bool endProcesses(const std::vector<RunningProcess>& processes, std::chrono::milliseconds wait);

// What endEach did: the processes that have ended (or were gone already), and those that have
// not, each with why.
struct Ending {
    std::vector<RunningProcess> ended;
    std::vector<std::pair<RunningProcess, Error>> left;
};

// Ends each process by handle, after the same checks as endProcesses, one independently of the
// others: one that cannot be opened or ended spares no other. Waits until all it could end have
// gone or `wait` has passed.
Ending endEach(const std::vector<RunningProcess>& processes, std::chrono::milliseconds wait);

} // namespace kalmera
