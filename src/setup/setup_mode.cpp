#include "setup/setup_mode.h"

#include "core/layout.h"
#include "core/product.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/ui.h"
#include "platform/winerror.h"
#include "rustdesk/download.h"
#include "setup/install.h"
#include "shell/shortcuts.h"

namespace kalmera {

namespace {

constexpr unsigned long errorElevationRequired = 740; // ERROR_ELEVATION_REQUIRED
constexpr std::string_view elevationFailed = "impossibile richiedere i privilegi amministratore";
constexpr std::string_view installFailed = "Installazione non riuscita:\n";
constexpr std::string_view prepareFailed =
    "KALMERA è stato installato, ma il componente di assistenza non è stato preparato:\n";
constexpr std::string_view prepareAdvice = "\n\nVerifica la connessione Internet e ripeti il setup.";
// Preceded by "Installazione " and the title with its version.
constexpr std::string_view completed =
    " completata.\n\nI vecchi collegamenti sono stati rimossi. Sul Desktop deve restare solo KALMERA Assistenza "
    "Remota.\n\nLa nuova interfaccia si apre nel browser locale e verifica il codice solo quando premi Collegati.";

} // namespace

Status elevate(std::string_view path) {
    auto started = ui::runElevated(path, "--install-elevated");
    if (!started) return std::unexpected(wrap(elevationFailed, started.error()));
    return {};
}

void message(std::string_view text, std::string_view caption, unsigned flags) { ui::messageBox(text, caption, flags); }

void setupMode(const SetupSystem& system) {
    if (!system.isAdmin()) {
        // Still no rights after the elevation (UAC off for a standard user): asking again would
        // loop for ever.
        if (system.elevatedRun) {
            system.message(std::string(elevationFailed) + ": " + systemMessage(errorElevationRequired), ui::iconError);
            return;
        }
        if (auto elevated = elevate(system.ownPath.value_or("")); !elevated)
            system.message(elevated.error().text, ui::iconError);
        return;
    }
    if (auto installed = installSelf(system.ownPath); !installed) {
        system.message(std::string(installFailed) + installed.error().text, ui::iconError);
        return;
    }
    if (auto prepared = prepareRustDesk(); !prepared) {
        system.message(std::string(prepareFailed) + prepared.error().text + std::string(prepareAdvice), ui::iconError);
        return;
    }
    removeRustDeskShortcuts();
    system.message("Installazione " + std::string(product::titleWithVersion) + std::string(completed), ui::iconInformation);
    (void)startChild(installedExe(), {"--open"});
}

void setupMode(bool elevatedRun) {
    setupMode({
        .isAdmin = ui::isUserAnAdmin,
        .message = [](std::string_view text, unsigned flags) { message(text, product::displayName, flags); },
        .ownPath = ownExecutablePath(),
        .elevatedRun = elevatedRun,
    });
}

} // namespace kalmera
