#include "setup/uninstall.h"

#include "core/layout.h"
#include "core/product.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/paths.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/running_processes.h"
#include "rustdesk/locate.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "setup/folder_removal.h"
#include "setup/install.h"
#include "setup/setup_mode.h"
#include "setup/uninstall_entry.h"
#include "shell/shortcuts.h"

#include <algorithm>

namespace kalmera {

namespace {

constexpr std::string_view question = "Vuoi rimuovere KALMERA Assistenza Remota da questo computer? Una sessione "
                                      "di assistenza RustDesk in corso verrà chiusa.";
constexpr std::string_view removed = "KALMERA Assistenza Remota è stato rimosso.";
constexpr std::string_view setupRunning =
    "L'installazione di KALMERA Assistenza Remota è in corso: riprova la rimozione al suo termine.";
constexpr std::string_view outsideProgramFiles =
    "Rimozione annullata: la cartella di installazione non è nella cartella Programmi di Windows: ";
// Added to the arguments of the run that asks for elevation, so the elevated run knows it.
constexpr std::string_view elevatedMarker = "--elevated";

bool has(const std::vector<std::string>& arguments, std::string_view option) {
    return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
}

void removeEverything(std::string_view launcher, std::string_view programFiles) {
    endOtherLaunchers();
    // Started once the other launchers have been ended (their ending would take it along)
    // and before anything is deleted.
    removeInstallFolderAfterExit(launcher, programFiles);
    // The RustDesk the launcher started runs on from where the released exe unpacked it, still
    // on the firm's server.
    endProcessesWithImage(managedRustDesk());
    if (std::string unpacked = unpackedRustDesk(); !unpacked.empty()) endProcessesWithImage(unpacked);
    cleanupAllShortcuts();
    for (const std::string& file : {iconPath(), logoPath(), managedRustDesk(), managedRustDesk() + ".download",
                                    installedExe() + ".new", installedExe()})
        (void)removeFile(file); // the running launcher stays until the end of the process
    (void)removeUninstallEntry();
}

} // namespace

void uninstallMode(const std::vector<std::string>& arguments, const UninstallSystem& system) {
    const bool quiet = has(arguments, "--quiet");
    if (!system.isAdmin()) {
        // Still no rights after the elevation: asking again would loop for ever.
        if (has(arguments, elevatedMarker)) {
            system.message(elevationRequiredText(), ui::iconError);
            return;
        }
        std::string parameters;
        for (const auto& argument : arguments) parameters += narrow(quoteArgument(widen(argument))) + " ";
        if (auto elevated = elevateWith(system.ownPath.value_or(""), parameters + std::string(elevatedMarker));
            !elevated)
            system.message(elevated.error().text, ui::iconError);
        return;
    }
    // A setup and a removal at the same time would leave half of each.
    const auto removing = acquireNamedMutex(removalMutexName);
    const auto held = acquireNamedMutex(setupMutexName);
    if (!removing || !held) {
        if (!quiet) system.message(setupRunning, ui::iconInformation);
        return;
    }
    // Elevated code deletes nothing named by a variable the user can set.
    const std::string programFiles = system.programFiles();
    if (!installDirUnder(programFiles)) {
        if (!quiet) system.message(std::string(outsideProgramFiles) + installDir(), ui::iconError);
        return;
    }
    if (!quiet && !system.confirm(question)) return;
    removeEverything(system.ownPath.value_or(installedExe()), programFiles);
    if (!quiet) system.message(removed, ui::iconInformation);
}

void uninstallMode(const std::vector<std::string>& arguments) {
    uninstallMode(
        arguments,
        {
            .isAdmin = ui::isUserAnAdmin,
            .message = [](std::string_view text, unsigned flags) { message(text, product::displayName, flags); },
            .confirm = [](std::string_view text) { return ui::askYesNo(text, product::displayName); },
            .ownPath = ownExecutablePath(),
            .programFiles = programFilesFolder,
        });
}

} // namespace kalmera
