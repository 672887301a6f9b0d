#include "setup/folder_removal.h"

#include "core/layout.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "setup/install.h"

#include <charconv>
#include <cstdint>
#include <thread>

namespace kalmera {

namespace {

// At least the half minute a user expects Windows to need to let go of a file (an antivirus
// scan, Explorer showing the folder).
constexpr std::chrono::seconds retryPeriod{30};
constexpr std::chrono::milliseconds retryPause{500};

} // namespace

void removeFolderAfter(void* process, std::string_view folder, std::chrono::milliseconds retryFor) {
    if (!waitForProcess(process)) return; // not a process handed over by an uninstalling launcher
    const auto until = std::chrono::steady_clock::now() + retryFor;
    while (!removeTree(folder)) {
        if (std::chrono::steady_clock::now() >= until) {
            removeTreeAtRestart(folder);
            return;
        }
        std::this_thread::sleep_for(retryPause);
    }
}

void removeInstallFolderAfterExit(std::string_view launcher) {
    // A name of this run alone: a folder left from an earlier removal waits for a restart.
    const std::string helperFolder = temporaryFolder() + "KALMERA-rimozione-" + std::to_string(currentProcessId()) +
                                     "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::string helper = joinPath({helperFolder, "KALMERA_Assistenza_Remota.exe"});
    // The helper learns of this process by an inherited handle: a process id could be reused.
    const UniqueHandle self = inheritableHandleToThisProcess();
    if (self && createAdminOnlyFolder(helperFolder) && copyFile(launcher, helper) &&
        startChild(helper,
                   {std::string(folderRemovalArgument), std::to_string(reinterpret_cast<std::uintptr_t>(self.get()))},
                   {.window = Window::Hidden, .output = Output::Discard, .inherited = {self.get()}}))
        return;
    (void)removeTree(helperFolder);
    removeTreeAtRestart(installDir());
}

void folderRemovalMode(const std::vector<std::string>& arguments) {
    std::uintptr_t handle = 0;
    if (arguments.size() == 2 && arguments[0] == folderRemovalArgument) {
        const std::string& text = arguments[1];
        std::from_chars(text.data(), text.data() + text.size(), handle);
    }
    if (handle) removeFolderAfter(reinterpret_cast<void*>(handle), installDir(), retryPeriod);
    // This copy and its folder cannot go while it runs.
    if (auto self = ownExecutablePath()) {
        removeAtRestart(*self);
        removeAtRestart(parentFolder(*self));
    }
}

} // namespace kalmera
