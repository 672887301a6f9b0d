#include "setup/setup_mode.h"

#include "core/customer_words.h"
#include "core/layout.h"
#include "core/product.h"
#include "core/resource_ids.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/ui.h"
#include "platform/winerror.h"
#include "rustdesk/download.h"
#include "setup/install.h"
#include "setup/uninstall_entry.h"
#include "shell/shortcuts.h"

#include <algorithm>
#include <exception>

namespace kalmera {

namespace {

constexpr std::string_view alreadyRunning = "L'installazione di KALMERA Assistenza Remota è già in corso.";
constexpr std::string_view removalRunning = "La rimozione di KALMERA Assistenza Remota è in corso.";
constexpr std::string_view installing = "Installazione di KALMERA Assistenza Remota in corso\u2026";
constexpr std::string_view configuring = "Configurazione del componente di assistenza\u2026";
constexpr std::string_view downloading = "Download del componente di assistenza: ";
constexpr std::string_view installFailed = "Installazione non riuscita:\n";
constexpr std::string_view unexpectedFailure = "errore imprevisto";
constexpr std::string_view outsideProgramFiles =
    "Installazione annullata: la cartella di installazione non è nella cartella Programmi di Windows: ";
constexpr std::string_view prepareFailed =
    "KALMERA è stato installato, ma il componente di assistenza non è stato preparato:\n";
constexpr std::string_view prepareAdvice = "\n\nVerifica la connessione Internet e ripeti il setup.";
// Preceded by "Installazione " and the title with its version.
constexpr std::string_view completed =
    " completata.\n\nI vecchi collegamenti sono stati rimossi. Sul Desktop deve restare solo KALMERA Assistenza "
    "Remota.\n\nLa nuova interfaccia si apre nel browser locale e verifica il codice solo quando premi Collegati.";

// What holds the setup mutex: another setup or a removal.
std::string_view otherAtWork() { return namedMutexExists(removalMutexName) ? removalRunning : alreadyRunning; }

} // namespace

Status elevateWith(std::string_view path, std::string_view parameters) {
    auto started = ui::runElevated(path, parameters);
    if (!started) return std::unexpected(wrap(elevationFailedText, started.error()));
    return {};
}

Status elevate(std::string_view path) { return elevateWith(path, "--install-elevated"); }

std::string elevationRequiredText() {
    return std::string(elevationFailedText) + ": " + systemMessage(errorElevationRequired);
}

void message(std::string_view text, std::string_view caption, unsigned flags) { ui::messageBox(text, caption, flags); }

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

void setupMode(const SetupSystem& system) {
    if (!system.isAdmin()) {
        // No second elevation prompt while a setup is already at work.
        if (namedMutexExists(setupMutexName)) {
            system.message(otherAtWork(), ui::iconInformation);
            return;
        }
        // Still no rights after the elevation (UAC off for a standard user): asking again would
        // loop for ever.
        if (system.elevatedRun) {
            system.message(elevationRequiredText(), ui::iconError);
            return;
        }
        if (auto elevated = elevate(system.ownPath.value_or("")); !elevated)
            system.message(elevated.error().text, ui::iconError);
        return;
    }
    // The run that handed over to this one has ended or checks only: a holder is a rival.
    auto held = acquireNamedMutex(setupMutexName);
    if (!held) {
        system.message(otherAtWork(), ui::iconInformation);
        return;
    }
    // An elevated setup writes nothing where a variable of the user's own points.
    if (!installDirUnder(system.programFiles())) {
        system.message(std::string(outsideProgramFiles) + installDir(), ui::iconError);
        return;
    }
    Status installed, prepared;
    auto work = [&](const ui::ShowProgress& show) {
        // Whatever fails unexpectedly (no memory, no thread) fails the step in progress, with a box.
        Status* step = &installed;
        try {
            show(installing, std::nullopt);
            // RustDesk's download starts as soon as the launcher's files are in place, beside the
            // shortcut work; a failed shortcut creation abandons it.
            Status downloaded;
            installed = installSelf(system.ownPath, [&](std::stop_token abandon) {
                downloaded = downloadOfficialRustDesk(
                    [&](std::uint64_t received, std::optional<std::uint64_t> total) {
                        if (total && received >= *total) return show(configuring, std::nullopt);
                        show(downloadProgressLine(received, total),
                             total ? std::optional(int(received * 100 / std::max<std::uint64_t>(*total, 1)))
                                   : std::nullopt);
                    },
                    abandon);
                show(configuring, std::nullopt); // what may remain: the shortcuts, then the configuration
            });
            if (!installed) return;
            step = &prepared;
            prepared = prepareRustDesk(downloaded);
            // Settings shows the size the entry names: measured again with RustDesk in place.
            (void)writeUninstallEntry();
        } catch (const std::exception& e) {
            *step = fail(std::string(unexpectedFailure) + " (" + e.what() + ")");
        } catch (...) {
            *step = fail(std::string(unexpectedFailure));
        }
    };
    if (system.withProgress)
        system.withProgress(work);
    else
        work([](std::string_view, std::optional<int>) {});

    // Every box comes after the progress window is gone.
    if (!installed) {
        system.message(std::string(installFailed) + forCustomer(installed.error()), ui::iconError);
        return;
    }
    if (!prepared) {
        system.message(std::string(prepareFailed) + forCustomer(prepared.error()) + std::string(prepareAdvice),
                       ui::iconError);
        return;
    }
    // One removal for what the download and the setup could leave; it runs beside the box and
    // the interface's start, and is waited for before this process ends.
    auto removal = removeRustDeskShortcutsAlongside();
    system.message("Installazione " + std::string(product::titleWithVersion) + std::string(completed),
                   ui::iconInformation);
    (void)startChild(installedExe(), {"--open"});
    // The installation is done: a later setup or removal need not wait for the clean-up,
    // which its own time limit bounds.
    held.reset();
    removal.wait();
}

void setupMode(bool elevatedRun) {
    setupMode({
        .isAdmin = ui::isUserAnAdmin,
        .message = [](std::string_view text, unsigned flags) { message(text, product::displayName, flags); },
        .ownPath = ownExecutablePath(),
        .elevatedRun = elevatedRun,
        .programFiles = programFilesFolder,
        .withProgress =
            [](const std::function<void(const ui::ShowProgress&)>& work) {
                ui::runWithProgressWindow(product::displayName, KALMERA_ICON, work);
            },
    });
}

} // namespace kalmera
