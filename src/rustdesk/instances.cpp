#include "rustdesk/instances.h"

#include "platform/paths.h"
#include "rustdesk/locate.h"

#include <algorithm>
#include <string>

namespace kalmera {

std::vector<RunningProcess> runningRustDesk(std::string_view executable) {
    std::vector<std::string> images = {std::string(executable)};
    if (std::string unpacked = unpackedRustDesk(); !unpacked.empty()) images.push_back(unpacked);
    return processesWithImage(images);
}

bool holdsIncomingSession(const std::vector<RunningProcess>& processes) {
    return std::any_of(processes.begin(), processes.end(), [&](const RunningProcess& helper) {
        return std::any_of(processes.begin(), processes.end(), [&](const RunningProcess& main) {
            // The start times rule out a parent id that Windows has handed out again.
            return helper.parentId == main.id && main.started <= helper.started &&
                   sameAbsolutePath(helper.image, main.image);
        });
    });
}

std::optional<RunningProcess> startedRustDesk(const RunningProcess& started) {
    if (stillRunning(started)) return started;
    for (const auto& process : runningRustDesk(started.image))
        if (process.parentId == started.id && process.started >= started.started) return process;
    return std::nullopt;
}

} // namespace kalmera
