#include "rustdesk/warm_up.h"

#include "base/command_line.h"
#include "core/run_log.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/running_processes.h"
#include "rustdesk/locate.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kalmera {

namespace {

constexpr std::string_view versionArgument = "--version";
// Tens of MB written and scanned: a minute is room for the slowest PC.
constexpr std::chrono::seconds warmUpBound{60};

bool isWarmUp(const RunningProcess& process) {
    const auto line = processCommandLine(process);
    if (!line) return false;
    const auto arguments = commandLineArguments(*line);
    return std::find(arguments.begin(), arguments.end(), versionArgument) != arguments.end();
}

// The last line the run printed that is not the packer's own: the program's version.
std::string versionIn(const std::string& output) {
    std::string last;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty() && !line.starts_with("executing ") && !line.starts_with("skip ") &&
            !line.starts_with("writing ") && !line.starts_with("Windows version") && !line.starts_with("is windows7"))
            last = line;
        start = end + 1;
    }
    return last;
}

} // namespace

WarmUp warmUpNeeded(std::string_view managed) {
    const auto copy = fileStatus(managed);
    const std::string program = unpackedRustDesk();
    if (!copy || copy->isFolder || program.empty()) return WarmUp::NoCopy;
    const auto meta = fileStatus(joinPath({parentFolder(program), "meta.toml"}));
    if (meta && meta->modified >= copy->modified) return WarmUp::Fresh;
    if (!processesWithImage({std::string(managed)}).empty()) return WarmUp::PackerAtWork;
    if (!processesWithImage({program}).empty()) return WarmUp::ProgramRunning;
    return WarmUp::Needed;
}

void warmUpRustDesk(std::string_view managed) {
    switch (warmUpNeeded(managed)) {
    case WarmUp::Needed: break;
    case WarmUp::NoCopy: return;
    case WarmUp::Fresh: return logStep("decompressione di RustDesk", "non necessaria");
    case WarmUp::PackerAtWork: return logStep("decompressione di RustDesk", "no: il pacchetto è già in esecuzione");
    case WarmUp::ProgramRunning: return logStep("decompressione di RustDesk", "no: RustDesk è in esecuzione");
    }
    const auto started = std::chrono::steady_clock::now();
    auto run = runChild(managed, {std::string(versionArgument)},
                        {.window = Window::Hidden,
                         .output = Output::Capture,
                         .timeLimit = warmUpBound,
                         .endTreeOnTimeout = true,
                         .workingFolder = parentFolder(managed)});
    if (!run) return logFailure("decompressione di RustDesk", run.error(), started);
    if (run->timedOut) return logStep("decompressione di RustDesk", "non terminata entro il limite", started);
    const std::string version = versionIn(run->output);
    logStep("decompressione di RustDesk", "versione " + (version.empty() ? "sconosciuta" : version), started);
}

bool awaitWarmUp(std::string_view managed, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The packer, and the program it unpacked and started with the same argument: until that
    // one has printed the version and ended, it would count as a RustDesk running.
    std::vector<std::string> images = {std::string(managed)};
    if (std::string program = unpackedRustDesk(); !program.empty()) images.push_back(program);
    // Asked again after each end: the packer starts the program just before it ends.
    for (;;) {
        std::vector<RunningProcess> warming = processesWithImage(images);
        std::erase_if(warming, [](const RunningProcess& process) { return !isWarmUp(process); });
        if (warming.empty()) return true;
        for (const auto& process : warming) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (!waitUntilEnded(process, std::max(left, std::chrono::milliseconds(0)))) return false;
        }
    }
}

} // namespace kalmera
