#include "setup/uninstall.h"

#include "core/layout.h"
#include "core/product.h"
#include "core/test_seams.h"
#include "platform/account.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "rustdesk/instances.h"
#include "rustdesk/started_record.h"
#include "setup/exit_codes.h"
#include "setup/folder_removal.h"
#include "setup/install.h"
#include "setup/setup_mode.h"
#include "setup/uninstall_entry.h"
#include "shell/shortcuts.h"

#include <algorithm>
#include <chrono>

namespace kalmera {

namespace {

constexpr std::string_view question = "Vuoi rimuovere KALMERA Assistenza Remota da questo computer? Una sessione "
                                      "di assistenza RustDesk in corso verrà chiusa.";
constexpr std::string_view removed = "KALMERA Assistenza Remota è stato rimosso.";
constexpr std::string_view setupRunning =
    "L'installazione di KALMERA Assistenza Remota è in corso: riprova la rimozione al suo termine.";
constexpr std::string_view removalRunning = "La rimozione di KALMERA Assistenza Remota è già in corso.";
constexpr std::string_view outsideProgramFiles =
    "Rimozione annullata: la cartella di installazione non è nella cartella Programmi di Windows: ";
// Added to the arguments of the run that asks for elevation, so the elevated run knows it.
constexpr std::string_view elevatedMarker = "--elevated";
// So RustDesk's files can be deleted next.
constexpr std::chrono::seconds rustDeskEndWait{10};

bool has(const std::vector<std::string>& arguments, std::string_view option) {
    return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
}

// False when the install folder was left to the next restart at once.
bool removeEverything(std::string_view launcher, std::string_view programFiles) {
    endOtherLaunchers();
    // Started once the other launchers have been ended (their ending would take it along)
    // and before anything is deleted.
    const bool helperStarted = removeInstallFolderAfterExit(launcher, programFiles);
    // The RustDesk the launcher started runs on from where the released exe unpacked it, still
    // on the firm's server: this user's, and what any user's interface noted starting.
    std::vector<RunningProcess> rustDesk = runningRustDesk(managedRustDesk());
    for (const auto& noted : recordedRustDesk())
        if (std::none_of(rustDesk.begin(), rustDesk.end(), [&](const RunningProcess& p) { return p.id == noted.id; }))
            rustDesk.push_back(noted);
    (void)endProcesses(rustDesk, rustDeskEndWait);
    cleanupAllShortcuts(ShortcutFolders::AllUsers);
    for (const std::string& file : {iconPath(), logoPath(), managedRustDesk(), managedRustDesk() + ".download",
                                    installedExe() + ".new", installedExe()})
        (void)removeFile(file); // the running launcher stays until the end of the process
    (void)removeUninstallEntry();
    return helperStarted;
}

} // namespace

int uninstallMode(const std::vector<std::string>& arguments, const UninstallSystem& system) {
    const bool quiet = has(arguments, "--quiet") || (system.isSystem && system.isSystem());
    if (!system.isAdmin()) {
        // Still no rights after the elevation: asking again would loop for ever.
        if (has(arguments, elevatedMarker)) {
            system.message(elevationRequiredText(), ui::iconError);
            return exitFailed;
        }
        std::string parameters;
        for (const auto& argument : arguments) parameters += narrow(quoteArgument(widen(argument))) + " ";
        // A deployment tool reads the outcome from this run: the elevated copy's code passes on.
        auto elevated = system.runElevated(system.ownPath.value_or(""), parameters + std::string(elevatedMarker));
        if (!elevated) {
            system.message(wrap(elevationFailedText, elevated.error()).text, ui::iconError);
            return exitFailed;
        }
        if (!*elevated) return exitCancelled;
        const int code = int(**elevated);
        // The user's own shortcuts are the user's to delete.
        if (code == exitDone || code == exitRestartNeeded) cleanupAllShortcuts(ShortcutFolders::ThisUser);
        return code;
    }
    // A setup and a removal at the same time would leave half of each.
    const auto removing = acquireNamedMutex(removalMutexName);
    const auto held = acquireNamedMutex(setupMutexName);
    if (!removing || !held) {
        if (!quiet) system.message(removing ? setupRunning : removalRunning, ui::iconInformation);
        return exitAnotherInstallation;
    }
    // Elevated code deletes nothing named by a variable the user can set.
    const std::string programFiles = system.programFiles();
    if (!installDirUnder(programFiles)) {
        if (!quiet) system.message(std::string(outsideProgramFiles) + installDir(), ui::iconError);
        return exitFailed;
    }
    if (!quiet && !system.confirm(question)) return exitCancelled;
    const bool whole = removeEverything(system.ownPath.value_or(installedExe()), programFiles);
    if (!quiet) system.message(removed, ui::iconInformation);
    return whole ? exitDone : exitRestartNeeded;
}

int uninstallMode(const std::vector<std::string>& arguments) {
    const bool elevatedRun = has(arguments, elevatedMarker);
    return uninstallMode(
        arguments,
        {
            .isAdmin = [elevatedRun] { return ui::isUserAnAdmin() && (elevatedRun || !testReadsUnelevated()); },
            .message = [](std::string_view text, unsigned flags) { message(text, product::displayName, flags); },
            .confirm = [](std::string_view text) { return ui::askYesNo(text, product::displayName); },
            .ownPath = ownExecutablePath(),
            .programFiles = programFilesFolder,
            .runElevated = ui::runElevatedAndWait,
            .isSystem = runsAsSystem,
        });
}

} // namespace kalmera
