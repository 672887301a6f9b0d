#include "setup/uninstall.h"

#include "core/customer_words.h"
#include "core/layout.h"
#include "core/product.h"
#include "core/run_log.h"
#include "core/test_seams.h"
#include "platform/account.h"
#include "platform/files.h"
#include "platform/named_mutex.h"
#include "platform/privilege.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "rustdesk/installed.h"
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
// Added to the arguments of the run that asks for elevation, so the elevated run knows it.
constexpr std::string_view elevatedMarker = "--elevated";
// So RustDesk's files can be deleted next.
constexpr std::chrono::seconds rustDeskEndWait{10};

bool has(const std::vector<std::string>& arguments, std::string_view option) {
    return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
}

// Ends the other launchers, then the RustDesk the launcher started: it runs on from where the
// released exe unpacked it, still on the firm's server. This user's, and what any user's interface
// noted starting: another user's process opens only with the debug privilege, which an
// administrator's token holds disabled. Enabled for this step alone.
void endEveryonesProcesses() {
    auto debug = ScopedPrivilege::enable(L"SeDebugPrivilege");
    if (!debug) logFailure("privilegio di debug", debug.error());
    (void)endOtherLaunchers();
    const auto ending = std::chrono::steady_clock::now();
    std::vector<RunningProcess> rustDesk = runningRustDesk(managedRustDesk());
    for (const auto& noted : recordedRustDesk())
        if (std::none_of(rustDesk.begin(), rustDesk.end(), [&](const RunningProcess& p) { return p.id == noted.id; }))
            rustDesk.push_back(noted);
    // One that cannot be ended spares no other.
    logEnding("RustDesk", endEach(rustDesk, rustDeskEndWait), ending);
}

// False when the install folder was left to the next restart at once.
bool removeEverything(Expected<OwnImage>& launcher) {
    endEveryonesProcesses();
    // Started once the other launchers have been ended (their ending would take it along)
    // and before anything is deleted.
    const bool helperStarted = removeInstallFolderAfterExit(launcher);
    logStep("rimozione della cartella", helperStarted ? "affidata alla copia di aiuto" : "lasciata al riavvio");
    removeShortcuts(ShortcutFolders::AllUsers, {.rustDesk = !rustDeskInstalled(), .launcher = true});
    logStep("collegamenti di tutti gli utenti", "rimossi");
    for (const std::string& file : {iconPath(), logoPath(), managedRustDesk(), managedRustDesk() + ".download",
                                    rustDeskReleaseRecord(), installedExe() + ".new", installedExe()})
        (void)removeFile(file); // the running launcher stays until the end of the process
    if (auto entry = removeUninstallEntry(); !entry) logFailure("voce di disinstallazione", entry.error());
    return helperStarted;
}

} // namespace

int uninstallMode(const std::vector<std::string>& arguments, const UninstallSystem& system) {
    const bool quiet = has(arguments, "--quiet") || (system.windowsSeen && !system.windowsSeen());
    // Every box goes through this rule: where nobody sees it, it would never return, and a parent
    // waiting for this run would hang with it. The outcome is in the log and the exit code.
    const auto tell = [&](std::string_view text, unsigned flags) {
        if (!quiet) system.message(text, flags);
    };
    if (!system.isAdmin()) {
        // Still no rights after the elevation: asking again would loop for ever.
        if (has(arguments, elevatedMarker)) {
            logStep("elevazione", "senza privilegi di amministratore dopo l'elevazione (codice 1603)");
            tell(withLogLine(elevationRequiredText(), runLogFile()), ui::iconError);
            return exitFailed;
        }
        std::string parameters;
        for (const auto& argument : arguments) parameters += narrow(quoteArgument(widen(argument))) + " ";
        // A deployment tool reads the outcome from this run: the elevated copy's code passes on.
        const auto elevationStart = std::chrono::steady_clock::now();
        auto elevated = system.runElevated(system.ownPath.value_or(""), parameters + std::string(elevatedMarker));
        if (!elevated) {
            logFailure("elevazione", elevated.error(), elevationStart);
            tell(withLogLine(elevationFailureText(elevated.error()), runLogFile()), ui::iconError);
            return exitFailed;
        }
        if (!*elevated) {
            logStep("elevazione", "rifiutata dall'utente (codice 1602)", elevationStart);
            return exitCancelled;
        }
        const int code = int(**elevated);
        logStep("elevazione", "copia elevata terminata con codice " + std::to_string(code), elevationStart);
        if (code == exitDone || code == exitRestartNeeded) {
            // The user's own shortcuts and log are the user's to delete.
            removeShortcuts(ShortcutFolders::ThisUser, {.rustDesk = !rustDeskInstalled(), .launcher = true});
            deleteRunLog();
        }
        return code;
    }
    // A setup and a removal at the same time would leave half of each.
    const auto removing = acquireNamedMutex(removalMutexName);
    const auto held = acquireNamedMutex(setupMutexName);
    if (!removing || !held) {
        logStep("esito", std::string(removing ? setupRunning : removalRunning) + " (codice 1618)");
        tell(removing ? setupRunning : removalRunning, ui::iconInformation);
        return exitAnotherInstallation;
    }
    logIgnoredProgramFilesVariable();
    // Held before anything else: the helper started elevated is a copy of this very file.
    Expected<OwnImage> image = system.ownImage();
    if (!image) logFailure("file del launcher", image.error());
    if (!quiet && !system.confirm(question)) {
        logStep("conferma", "rimozione rifiutata dall'utente (codice 1602)");
        return exitCancelled;
    }
    const bool whole = removeEverything(image);
    tell(removed, ui::iconInformation);
    logStep("esito", whole ? "rimozione completata (codice 0)" : "completata al riavvio (codice 3010)");
    // The helper deletes the log once this process has ended; without it, this is the very end.
    if (!whole) deleteRunLog();
    return whole ? exitDone : exitRestartNeeded;
}

int uninstallMode(const std::vector<std::string>& arguments) {
    const bool elevatedRun = has(arguments, elevatedMarker);
    auto isAdmin = [elevatedRun] { return ui::isUserAnAdmin() && (elevatedRun || !testReadsUnelevated()); };
    startRunLog("rimozione", isAdmin());
    return uninstallMode(
        arguments,
        {
            .isAdmin = isAdmin,
            .message = [](std::string_view text, unsigned flags) { message(text, product::displayName, flags); },
            .confirm = [](std::string_view text) { return ui::askYesNo(text, product::displayName); },
            .ownPath = ownExecutablePath(),
            .ownImage = openConsentedImage,
            .runElevated = ui::runElevatedAndWait,
            .windowsSeen = ui::windowsCanBeSeen,
        });
}

} // namespace kalmera
