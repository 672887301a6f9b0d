#include "setup/setup_mode.h"

#include "core/customer_words.h"
#include "core/layout.h"
#include "core/product.h"
#include "core/resource_ids.h"
#include "core/run_log.h"
#include "core/settings.h"
#include "core/test_seams.h"
#include "platform/account.h"
#include "platform/desktop_shell.h"
#include "platform/files.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/running_processes.h"
#include "platform/session_event.h"
#include "platform/ui.h"
#include "platform/winerror.h"
#include "rustdesk/config.h"
#include "rustdesk/download.h"
#include "rustdesk/installed.h"
#include "setup/exit_codes.h"
#include "setup/install.h"
#include "setup/uninstall_entry.h"
#include "shell/shortcuts.h"

#include <algorithm>
#include <exception>
#include <future>
#include <system_error>
#include <thread>

namespace kalmera {

namespace {

constexpr std::string_view alreadyRunning = "L'installazione di KALMERA Assistenza Remota è già in corso.";
constexpr std::string_view removalRunning = "La rimozione di KALMERA Assistenza Remota è in corso.";
constexpr std::string_view installing = "Installazione di KALMERA Assistenza Remota in corso\u2026";
constexpr std::string_view configuring = "Configurazione del componente di assistenza\u2026";
constexpr std::string_view downloading = "Download del componente di assistenza: ";
constexpr std::string_view installFailed = "Installazione non riuscita:\n";
constexpr std::string_view unexpectedFailure = "errore imprevisto";
constexpr std::string_view prepareFailed =
    "KALMERA è stato installato, ma il componente di assistenza non è stato preparato:\n";
constexpr std::string_view prepareAdvice = "\n\nVerifica la connessione Internet e ripeti il setup.";
// Preceded by "Installazione " and the title with its version.
constexpr std::string_view completed =
    " completata.\n\nI vecchi collegamenti sono stati rimossi. Sul Desktop deve restare solo KALMERA Assistenza "
    "Remota.\n\nLa nuova interfaccia si apre nel browser locale e verifica il codice solo quando premi Collegati.";

// Made by the run that asks for elevation, set by its elevated copy once installed.
std::string installedEventName(unsigned long askingProcess) {
    return "KALMERA Assistenza Remota Installata " + std::to_string(askingProcess);
}

// What holds the setup mutex: another setup or a removal.
std::string_view otherAtWork() { return namedMutexExists(removalMutexName) ? removalRunning : alreadyRunning; }

} // namespace

std::string elevationRequiredText() { return withDetails(elevationFailedText, systemMessage(errorElevationRequired)); }

std::string elevationFailureText(const Error& failure) { return withDetails(elevationFailedText, failure.text); }

void message(std::string_view text, std::string_view caption, unsigned flags) { ui::messageBox(text, caption, flags); }

void logIgnoredProgramFilesVariable() {
    if (!programFilesVariableAgrees())
        logStep("variabile ProgramFiles", "non usata: \"" + environmentVariable("ProgramFiles") +
                                              "\" non è la cartella Programmi di Windows, " + programFilesDir());
}

std::string downloadProgressLine(std::uint64_t received, std::optional<std::uint64_t> total) {
    // One decimal and the Italian decimal comma, in the MB that Windows shows (2^20 bytes).
    auto megabytes = [](std::uint64_t bytes) {
        std::uint64_t tenths = (bytes * 10 + (1u << 19)) >> 20;
        return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " MB";
    };
    std::string line = std::string(downloading) + megabytes(received);
    if (total) line += " di " + megabytes(*total);
    return line;
}

namespace {

// Whether the installed exe is this very launcher, byte for byte: only then has the elevated copy
// installed, whoever else could set the event that says so.
bool installedIsThis(const Expected<std::string>& ownPath) {
    return ownPath && sameFileContent(installedExe(), *ownPath);
}

// Boxes, the progress window and the page are for someone at the screen.
bool someoneSees(const SetupSystem& system) { return !system.quiet && (!system.windowsSeen || system.windowsSeen()); }

// The run the user started, without administrator rights: the elevated copy installs, and
// what belongs to the user is done here, as the user.
int handOverToElevated(const SetupSystem& system) {
    const bool seen = someoneSees(system);
    auto tell = [&](std::string_view text, unsigned flags) {
        if (seen) system.message(text, flags);
    };
    // No second elevation prompt while a setup is already at work.
    if (namedMutexExists(setupMutexName)) {
        logStep("esito", std::string(otherAtWork()) + " (codice 1618)");
        tell(otherAtWork(), ui::iconInformation);
        return exitAnotherInstallation;
    }
    // Still no rights after the elevation (UAC off for a standard user): asking again would
    // loop for ever.
    if (system.elevatedRun) {
        logStep("elevazione", "senza privilegi di amministratore dopo l'elevazione (codice 1603)");
        tell(withLogLine(elevationRequiredText(), runLogFile()), ui::iconError);
        return exitFailed;
    }
    // The user's own leftovers go while the elevated copy works; PowerShell takes seconds.
    auto cleanUp = [] {
        cleanupOldLauncherFiles();
        removeShortcuts(ShortcutFolders::ThisUser, {.rustDesk = !rustDeskInstalled(), .launcher = true});
    };
    std::future<void> userCleanup;
    try {
        userCleanup = std::async(std::launch::async, cleanUp);
    } catch (const std::system_error&) {
        cleanUp(); // no thread to be had: before the hand-over instead
    }
    // The user's part once the installation has succeeded: the file a RustDesk started by this
    // user reads (the first connect writes it anyway), and the page.
    bool userPartDone = false;
    auto userPart = [&] {
        const auto configureStart = std::chrono::steady_clock::now();
        if (auto configured = configureRustDesk(settings::defaultRendezvousHost, settings::defaultServerKey))
            logStep("configurazione predefinita di RustDesk", configuredServers(settings::defaultRendezvousHost),
                    configureStart);
        else
            logFailure("configurazione predefinita di RustDesk", configured.error(), configureStart);
        if (!seen) {
            logStep("avvio interfaccia", "no: nessuno vede la pagina");
            userPartDone = true;
        } else if (system.startInterface && !system.startInterface()) {
            logStep("avvio interfaccia", "non riuscito"); // tried again once the copy has ended
        } else {
            logStep("avvio interfaccia", "richiesto");
            userPartDone = true;
        }
    };
    // The elevated copy says when the installation has succeeded, so the page opens then rather
    // than after the copy's last clean-up.
    const UniqueHandle installed = system.installedEvent ? system.installedEvent() : UniqueHandle();
    const UniqueHandle stop = makeStopEvent();
    std::thread watcher;
    if (installed && stop) {
        try {
            watcher = std::thread([&] {
                if (!waitForEventUnless(installed, stop)) return;
                if (installedIsThis(system.ownPath))
                    userPart();
                else
                    logStep("evento di installazione", "ignorato: il launcher installato non è questo");
            });
        } catch (const std::system_error&) {} // no thread to be had: the part follows the copy's end
    }

    const auto elevationStart = std::chrono::steady_clock::now();
    auto elevated = system.runElevated(system.ownPath.value_or(""),
                                       system.quiet ? "--install-elevated --quiet" : "--install-elevated");
    int code = exitFailed;
    if (!elevated) {
        logFailure("elevazione", elevated.error(), elevationStart);
        tell(withLogLine(elevationFailureText(elevated.error()), runLogFile()), ui::iconError);
    } else if (!*elevated) {
        logStep("elevazione", "rifiutata dall'utente (codice 1602)", elevationStart);
        code = exitCancelled; // the user said No: nothing to tell
    } else {
        code = int(**elevated);
        logStep("elevazione", "copia elevata terminata con codice " + std::to_string(code), elevationStart);
    }
    if (watcher.joinable()) {
        setEvent(stop);
        watcher.join();
    }
    if ((code == exitDone || code == exitRestartNeeded) && !userPartDone) userPart();
    if (userCleanup.valid()) userCleanup.wait();
    logStep("esito", "codice " + std::to_string(code));
    return code;
}

} // namespace

int setupMode(const SetupSystem& system) {
    if (!system.isAdmin()) return handOverToElevated(system);
    const bool seen = someoneSees(system);
    auto tell = [&](std::string_view text, unsigned flags) {
        if (seen) system.message(text, flags);
    };
    // The run that handed over to this one has ended or checks only: a holder is a rival.
    auto held = acquireNamedMutex(setupMutexName);
    if (!held) {
        logStep("esito", std::string(otherAtWork()) + " (codice 1618)");
        tell(otherAtWork(), ui::iconInformation);
        return exitAnotherInstallation;
    }
    logIgnoredProgramFilesVariable();
    // Held before anything else: what the customer consented to run is what gets installed.
    Expected<OwnImage> image = system.ownImage();
    Status installed, prepared;
    bool oldLeftToRestart = false;
    auto work = [&](const ui::ShowProgress& show) {
        // Whatever fails unexpectedly (no memory, no thread) fails the step in progress, with a box.
        Status* step = &installed;
        try {
            show(installing, std::nullopt);
            // RustDesk's download starts as soon as the install folder is there, beside the rest of
            // the installation; a failure of the rest (a shortcut creation) abandons it.
            Status downloaded;
            const auto installStart = std::chrono::steady_clock::now();
            auto placed = installSelf(std::move(image), [&](std::stop_token abandon) {
                const auto downloadStart = std::chrono::steady_clock::now();
                auto release = downloadOfficialRustDesk(
                    [&](std::uint64_t received, std::optional<std::uint64_t> total) {
                        if (total && received >= *total) return show(configuring, std::nullopt);
                        show(downloadProgressLine(received, total),
                             total ? std::optional(int(received * 100 / std::max<std::uint64_t>(*total, 1)))
                                   : std::nullopt);
                    },
                    abandon);
                if (release) {
                    logStep("download RustDesk",
                            (release->fetched ? "riuscito: " : "non necessario, già presente: ") +
                                releaseForLog(release->record) + " " + release->record.asset +
                                (release->record.digestListed ? "" : ", verificato solo per dimensione"),
                            downloadStart);
                } else {
                    downloaded = std::unexpected(release.error());
                    logFailure("download RustDesk", release.error(), downloadStart);
                    // The copy already there stays, and runs on.
                    if (fileStatus(managedRustDesk()))
                        logStep("RustDesk in uso",
                                releaseForLog(readReleaseRecord()) + "; voluto " +
                                    (wantedRustDeskTag().empty() ? "l'ultimo rilascio" : wantedRustDeskTag()) +
                                    ", non ottenuto");
                }
                show(configuring, std::nullopt); // what may remain: the shortcuts
            });
            if (!placed) {
                installed = std::unexpected(placed.error());
                logFailure("installazione dei file", installed.error(), installStart);
                return;
            }
            oldLeftToRestart = *placed == OldLauncher::LeftToRestart;
            logStep("installazione dei file", installDir(), installStart);
            step = &prepared;
            prepared = prepareRustDesk(downloaded);
            if (!prepared) logFailure("preparazione RustDesk", prepared.error());
            // Settings shows the size the entry names: measured again with RustDesk in place.
            if (auto entry = writeUninstallEntry(); !entry) logFailure("voce di disinstallazione", entry.error());
        } catch (const std::exception& e) {
            *step = fail(std::string(unexpectedFailure) + " (" + e.what() + ")");
            logFailure("installazione", step->error());
        } catch (...) {
            *step = fail(std::string(unexpectedFailure));
            logFailure("installazione", step->error());
        }
    };
    if (system.withProgress && seen)
        system.withProgress(work);
    else
        work([](std::string_view, std::optional<int>) {});

    // Every box comes after the progress window is gone.
    if (!installed) {
        logStep("esito", "installazione non riuscita (codice 1603)");
        tell(withLogLine(std::string(installFailed) + forCustomer(installed.error(), FailurePlace::Installation),
                         runLogFile()),
             ui::iconError);
        return exitFailed;
    }
    if (!prepared) {
        logStep("esito", "RustDesk non preparato (codice 1603)");
        tell(withLogLine(std::string(prepareFailed) + forCustomer(prepared.error(), FailurePlace::RustDeskPreparation) +
                             std::string(prepareAdvice),
                         runLogFile()),
             ui::iconError);
        return exitFailed;
    }
    // The run that asked for elevation may open the page now.
    if (system.elevatedRun && system.announceInstalled) system.announceInstalled();
    // One removal for what the download and the setup could leave in the all-users folders; it
    // runs beside the box and is waited for before this process ends.
    std::future<void> removal;
    if (!rustDeskInstalled()) removal = removeRustDeskShortcutsAlongside(ShortcutFolders::AllUsers);
    tell("Installazione " + std::string(product::titleWithVersion) + std::string(completed), ui::iconInformation);
    // The interface runs as the logged-on user, never with this process's token: the run that
    // asked for elevation starts it, or else the desktop shell of this session.
    if (!system.elevatedRun && seen && system.startInterfaceFromShell)
        logStep("avvio interfaccia dalla shell", system.startInterfaceFromShell() ? "richiesto" : "nessuna shell");
    // The installation is done: a later setup or removal need not wait for the clean-up,
    // which its own time limit bounds.
    held.reset();
    if (removal.valid()) removal.wait();
    if (oldLeftToRestart) {
        logStep("esito", "installazione completata, il launcher precedente va al riavvio (codice 3010)");
        return exitRestartNeeded;
    }
    logStep("esito", "installazione completata (codice 0)");
    return exitDone;
}

int setupMode(bool elevatedRun, bool quiet) {
    auto isAdmin = [elevatedRun] { return ui::isUserAnAdmin() && (elevatedRun || !testReadsUnelevated()); };
    startRunLog("installazione", isAdmin());
    return setupMode({
        .isAdmin = isAdmin,
        .windowsSeen = ui::windowsCanBeSeen,
        .quiet = quiet,
        .message = [](std::string_view text, unsigned flags) { message(text, product::displayName, flags); },
        .ownPath = ownExecutablePath(),
        .ownImage = openConsentedImage,
        .elevatedRun = elevatedRun,
        .withProgress =
            [](const std::function<void(const ui::ShowProgress&)>& work) {
                ui::runWithProgressWindow(product::displayName, KALMERA_ICON, work);
            },
        .runElevated = ui::runElevatedAndWait,
        .startInterface =
            [] { return startChild(installedExe(), {"--open"}, {.workingFolder = installDir()}).has_value(); },
        .startInterfaceFromShell = [] { return startFromDesktopShell(installedExe(), "--open"); },
        .installedEvent = [] { return makeSessionEvent(installedEventName(currentProcessId())); },
        .announceInstalled =
            [] {
                if (auto parent = parentProcess()) (void)setSessionEvent(installedEventName(parent->id));
            },
    });
}

} // namespace kalmera
