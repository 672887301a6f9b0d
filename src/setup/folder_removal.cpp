#include "setup/folder_removal.h"

#include "core/layout.h"
#include "core/product.h"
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
constexpr std::string_view helperFolderPrefix = "rimozione-";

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

std::string helperFolderName() {
    return std::string(helperFolderPrefix) + std::to_string(currentProcessId()) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

void removeInstallFolderAfterExit(std::string_view launcher, std::string_view programFiles) {
    // Beside the install folder, under the machine's Program Files as Windows names it: the
    // user's own programs can change neither it nor anything under it. A name of this run
    // alone; a folder left from an earlier removal waits for a restart.
    const std::string helperFolder =
        programFiles.empty() ? std::string() : joinPath({programFiles, product::word, helperFolderName()});
    const std::string helper = joinPath({helperFolder, "KALMERA_Assistenza_Remota.exe"});
    // The helper learns of this process by an inherited handle: a process id could be reused.
    const UniqueHandle self = inheritableHandleToThisProcess();
    if (!helperFolder.empty() && self && createAdminOnlyFolder(helperFolder) && copyFile(launcher, helper) &&
        startChild(helper,
                   {std::string(folderRemovalArgument), std::to_string(reinterpret_cast<std::uintptr_t>(self.get()))},
                   {.window = Window::Hidden, .output = Output::Discard, .inherited = {self.get()}}))
        return;
    if (!helperFolder.empty()) (void)removeTree(helperFolder);
    removeTreeAtRestart(installDir());
}

void folderRemovalMode(const std::vector<std::string>& arguments, std::string_view programFiles) {
    std::uintptr_t handle = 0;
    if (arguments.size() == 2 && arguments[0] == folderRemovalArgument) {
        const std::string& text = arguments[1];
        std::from_chars(text.data(), text.data() + text.size(), handle);
    }
    // Only a handle to a process, as an uninstalling launcher hands it over, is waited on.
    if (handle && processIdOf(reinterpret_cast<void*>(handle)) != 0)
        removeFolderAfter(reinterpret_cast<void*>(handle), installDir(), retryPeriod);
    // This copy and its folder cannot go while it runs; nothing else is left to the restart.
    auto self = ownExecutablePath();
    if (!self || programFiles.empty()) return;
    const std::string folder = parentFolder(*self);
    const std::string kalmera = joinPath({programFiles, product::word});
    if (!samePath(parentFolder(folder), kalmera) || !folder.substr(kalmera.size() + 1).starts_with(helperFolderPrefix))
        return;
    removeAtRestart(*self);
    removeAtRestart(folder);
    removeAtRestart(kalmera); // only while empty: a new setup's folder keeps it
}

} // namespace kalmera
