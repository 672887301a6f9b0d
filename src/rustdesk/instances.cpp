#include "rustdesk/instances.h"

#include "base/command_line.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/top_windows.h"
#include "rustdesk/locate.h"

#include <algorithm>
#include <string>

namespace kalmera {

namespace {

// RustDesk's main window: the Flutter runner's class, RustDesk's title.
constexpr std::string_view mainWindowClass = "FLUTTER_RUNNER_WIN32_WINDOW";
constexpr std::string_view mainWindowTitle = "RustDesk";
constexpr std::chrono::milliseconds windowPoll{100};

bool ownsMainWindow(const RunningProcess& process) {
    const auto owner = rustDeskWindowOwner();
    return owner && owner->id == process.id && owner->started == process.started;
}

} // namespace

Expected<RunningProcess> startRustDesk(std::string_view executable) {
    return startChild(executable, {}, {.workingFolder = parentFolder(executable)});
}

std::vector<RunningProcess> runningRustDesk(std::string_view executable) {
    std::vector<std::string> images = {std::string(executable)};
    if (std::string unpacked = unpackedRustDesk(); !unpacked.empty()) images.push_back(unpacked);
    return processesWithImage(images);
}

std::vector<RunningProcess> rustDeskWithHelpers(const RunningProcess& main) {
    std::vector<RunningProcess> found;
    for (const auto& process : processesWithImage({main.image})) {
        if (process.id == main.id && process.started == main.started) found.insert(found.begin(), process);
        // The start times rule out a parent id that Windows has handed out again.
        else if (process.parentId == main.id && process.started >= main.started)
            found.push_back(process);
    }
    if (found.empty() || found.front().id != main.id) return {};
    return found;
}

IncomingSession incomingSession(const std::vector<RunningProcess>& processes) {
    IncomingSession found = IncomingSession::None;
    for (const auto& helper : processes) {
        const bool startedByMain = std::any_of(processes.begin(), processes.end(), [&](const RunningProcess& main) {
            // The start times rule out a parent id that Windows has handed out again.
            return helper.parentId == main.id && main.started <= helper.started &&
                   sameAbsolutePath(helper.image, main.image);
        });
        if (!startedByMain) continue;
        auto line = processCommandLine(helper);
        if (!line) {
            found = IncomingSession::CannotTell;
            continue;
        }
        // RustDesk's own test: the first argument is exactly "--cm".
        const auto arguments = commandLineArguments(*line);
        if (!arguments.empty() && arguments[0] == "--cm") return IncomingSession::Open;
    }
    return found;
}

Expected<RunningProcess> startedRustDesk(const RunningProcess& started, std::chrono::milliseconds bound) {
    // Asked while it still unpacks, a second packer would delete the folder under the first: the
    // start is judged only once the packer has ended or RustDesk itself has shown its window.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!waitUntilEnded(started, windowPoll)) {
        if (ownsMainWindow(started)) return started;
        if (std::chrono::steady_clock::now() >= deadline) {
            (void)endProcesses({started}, std::chrono::seconds(5));
            return fail("RustDesk non ha aperto la sua finestra né finito di prepararsi entro " +
                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count()) +
                        " s ed è stato chiuso (" + started.image + ")");
        }
    }
    const std::string unpacked = unpackedRustDesk();
    for (const auto& process : runningRustDesk(started.image))
        if (process.parentId == started.id && process.started >= started.started &&
            sameAbsolutePath(process.image, unpacked))
            return process;
    return fail("il programma di RustDesk è terminato senza avviare RustDesk (" + unpacked + ")");
}

std::optional<RunningProcess> rustDeskWindowOwner() { return windowOwner(mainWindowClass, mainWindowTitle); }

} // namespace kalmera
