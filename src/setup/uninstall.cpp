#include "setup/uninstall.h"

#include "core/layout.h"
#include "core/product.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/ui.h"
#include "platform/text.h"
#include "setup/install.h"
#include "setup/setup_mode.h"
#include "setup/uninstall_entry.h"
#include "shell/shortcuts.h"

#include <algorithm>

namespace kalmera {

namespace {

constexpr std::string_view question = "Vuoi rimuovere KALMERA Assistenza Remota da questo computer?";
constexpr std::string_view removed = "KALMERA Assistenza Remota è stato rimosso.";
// Added to the arguments of the run that asks for elevation, so the elevated run knows it.
constexpr std::string_view elevatedMarker = "--elevated";

bool has(const std::vector<std::string>& arguments, std::string_view option) {
    return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
}

// The folder, the running launcher in it included, goes once this process has ended: a hidden
// cmd.exe tries every two seconds for half a minute (ping is its pause) and ends once it is
// gone. Only if cmd.exe cannot be started, Windows removes them at the next restart.
void removeInstallFolderAfterExit() {
    const std::string folder = "\"" + installDir() + "\"";
    std::string attempts;
    for (int i = 0; i < 15; ++i)
        attempts += "ping -n 3 127.0.0.1 >nul & rd /s /q " + folder + " 2>nul & if not exist " + folder + " exit & ";
    attempts.resize(attempts.size() - 3);
    if (startChildRaw("cmd.exe", "/d /s /c \"" + attempts + "\"", {.window = Window::Hidden, .output = Output::Discard}))
        return;
    removeAtRestart(installedExe());
    removeAtRestart(folder);
}

void removeEverything() {
    endOtherLaunchers();
    endProcessesWithImage(managedRustDesk());
    cleanupAllShortcuts();
    for (const std::string& file : {iconPath(), logoPath(), managedRustDesk(), managedRustDesk() + ".download",
                                    installedExe() + ".new", installedExe()})
        (void)removeFile(file); // the running launcher stays until the end of the process
    (void)removeUninstallEntry();
    removeInstallFolderAfterExit();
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
        if (auto elevated = elevateWith(system.ownPath.value_or(""), parameters + std::string(elevatedMarker)); !elevated)
            system.message(elevated.error().text, ui::iconError);
        return;
    }
    if (!quiet && !system.confirm(question)) return;
    removeEverything();
    if (!quiet) system.message(removed, ui::iconInformation);
}

void uninstallMode(const std::vector<std::string>& arguments) {
    uninstallMode(arguments, {
                                 .isAdmin = ui::isUserAnAdmin,
                                 .message = [](std::string_view text, unsigned flags) {
                                     message(text, product::displayName, flags);
                                 },
                                 .confirm = [](std::string_view text) { return ui::askYesNo(text, product::displayName); },
                                 .ownPath = ownExecutablePath(),
                             });
}

} // namespace kalmera
