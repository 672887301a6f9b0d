#include "webui/elevated_start.h"

#include "core/layout.h"
#include "core/product.h"
#include "core/run_log.h"
#include "platform/desktop_shell.h"
#include "platform/ui.h"

#include <algorithm>

namespace kalmera {

namespace {

constexpr std::string_view openFromIcon = "L'assistenza non si apre con i privilegi di amministratore.\n\nAprila "
                                          "dall'icona KALMERA Assistenza Remota sul desktop.";

} // namespace

bool servesAsAdministrator(const std::vector<std::string>& arguments, const ElevatedStart& system) {
    if (std::find(arguments.begin(), arguments.end(), fromShellArgument) != arguments.end()) {
        logStep("interfaccia come amministratore", "avviata così dalla shell, che ha gli stessi privilegi");
        return true;
    }
    if (system.startFromShell(installedExe(), "--open " + std::string(fromShellArgument))) {
        logStep("interfaccia come amministratore", "affidata alla shell del desktop");
        return false;
    }
    logStep("interfaccia come amministratore", "nessuna shell del desktop: pagina non aperta");
    if (system.windowsSeen()) system.message(openFromIcon);
    return false;
}

bool servesAsAdministrator(const std::vector<std::string>& arguments) {
    return servesAsAdministrator(arguments, {.startFromShell = startFromDesktopShell,
                                             .windowsSeen = ui::windowsCanBeSeen,
                                             .message = [](std::string_view text) {
                                                 ui::messageBox(text, product::displayName, ui::iconInformation);
                                             }});
}

} // namespace kalmera
