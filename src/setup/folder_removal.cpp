#include "setup/folder_removal.h"

#include "core/layout.h"
#include "core/product.h"
#include "core/run_log.h"
#include "platform/files.h"
#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "setup/install.h"
#include "setup/setup_mode.h"

#include <thread>

namespace kalmera {

namespace {

// At least the half minute a user expects Windows to need to let go of a file (an antivirus
// scan, Explorer showing the folder).
constexpr std::chrono::seconds retryPeriod{30};
constexpr std::chrono::milliseconds retryPause{500};
constexpr std::string_view helperFolderPrefix = "rimozione-";
constexpr std::string_view trashFolderPrefix = "cestino-";
// The removal leaves the setup lock as it ends; a setup that holds it instead has won.
constexpr std::chrono::seconds lockHandover{10};

} // namespace

void leaveToRestart(std::string_view folder, std::string_view trash) {
    if (!trash.empty() && createFolders(trash)) {
        moveFilesOut(folder, trash);
        removeTreeAtRestart(trash);
    }
    (void)removeTree(folder); // what the moves emptied
}

void removeFolderAfter(void* process, std::string_view folder, std::chrono::milliseconds retryFor,
                       std::string_view trash) {
    if (!waitForProcess(process)) return; // not a process handed over by an uninstalling launcher
    const auto until = std::chrono::steady_clock::now() + retryFor;
    while (!removeTree(folder)) {
        if (std::chrono::steady_clock::now() >= until) {
            leaveToRestart(folder, trash);
            return;
        }
        std::this_thread::sleep_for(retryPause);
    }
}

// A folder name of this run alone, beside the install folder.
std::string runFolder(std::string_view prefix) {
    return joinPath({programFilesDir(), product::word,
                     std::string(prefix) + std::to_string(currentProcessId()) + "-" +
                         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())});
}

bool removeInstallFolderAfterExit(Expected<OwnImage>& launcher) {
    // Beside the install folder, under the machine's Program Files as Windows names it: the
    // user's own programs can change neither it nor anything under it. A name of this run
    // alone; a folder left from an earlier removal waits for a restart.
    const std::string helperFolder = runFolder(helperFolderPrefix);
    const std::string helper = joinPath({helperFolder, "KALMERA_Assistenza_Remota.exe"});
    // The helper learns of this process by an inherited handle: a process id could be reused.
    const UniqueHandle self = inheritableHandleToThisProcess();
    if (self && createAdminOnlyFolder(helperFolder) && launcher && copyFile(launcher->file, helper) &&
        startChild(helper, {std::string(folderRemovalArgument), handleArgument(self)},
                   // Its own folder as its current one: the caller's may be the install folder.
                   {.window = Window::Hidden,
                    .output = Output::Discard,
                    .inherited = {self.get()},
                    .workingFolder = helperFolder}))
        return true;
    (void)removeTree(helperFolder);
    leaveToRestart(installDir(), runFolder(trashFolderPrefix));
    return false;
}

void folderRemovalMode(const std::vector<std::string>& arguments) {
    void* process =
        arguments.size() == 2 && arguments[0] == folderRemovalArgument ? handleFromArgument(arguments[1]) : nullptr;
    // Opened before the wait, so the object outlives the removal: a setup starting meanwhile
    // finds it taken instead of slipping in between the removal's end and this copy's work.
    const UniqueHandle setupLock = openNamedMutex(setupMutexName);
    // Only a handle to a process, as an uninstalling launcher hands it over, is waited on.
    if (process && processIdOf(process) != 0 && waitForProcess(process) && setupLock &&
        takeNamedMutex(setupLock, lockHandover)) {
        const auto removalStart = std::chrono::steady_clock::now();
        removeFolderAfter(process, installDir(), retryPeriod, runFolder(trashFolderPrefix));
        logStep("cartella di installazione", fileStatus(installDir()) ? "lasciata al riavvio" : "rimossa",
                removalStart);
        // The removal's last step: nothing of this run, nor of the removal, writes there again.
        deleteRunLog();
    }
    // This copy and its folder cannot go while it runs; nothing else is left to the restart.
    auto self = ownExecutablePath();
    if (!self) return;
    const std::string folder = parentFolder(*self);
    const std::string kalmera = joinPath({programFilesDir(), product::word});
    if (!samePath(parentFolder(folder), kalmera) || !folder.substr(kalmera.size() + 1).starts_with(helperFolderPrefix))
        return;
    removeAtRestart(*self);
    removeAtRestart(folder);
    removeAtRestart(kalmera); // only while empty: a new setup's folder keeps it
}

} // namespace kalmera
