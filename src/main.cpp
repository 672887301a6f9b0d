#include "core/customer_words.h"
#include "core/layout.h"
#include "core/product.h"
#include "core/run_log.h"
#include "core/test_seams.h"
#include "platform/account.h"
#include "platform/files.h"
#include "platform/startup.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "rustdesk/installed.h"
#include "rustdesk/warm_up.h"
#include "setup/folder_removal.h"
#include "setup/setup_mode.h"
#include "setup/uninstall.h"
#include "shell/shortcuts.h"
#include "webui/elevated_start.h"
#include "webui/local_ui.h"

#include <algorithm>
#include <future>
#include <string>
#include <system_error>
#include <utility>

namespace kalmera {

namespace {

// Runs before anything else may load a DLL or resolve a path.
void init() {
    restrictDllSearchToSystem32();
    workInSystem32();
}

// The exit code: setup and removal tell deployment tools their outcome, every other run ends with 0.
int run(int argc, wchar_t** argv) {
    std::string ownPath = ownExecutablePath().value_or("");

    const std::string first = argc >= 2 ? narrow(argv[1]) : std::string();
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(narrow(argv[i]));
    if (first == "--uninstall") return uninstallMode(arguments);
    if (first == folderRemovalArgument) {
        // Only an elevated removal starts it.
        startRunLog("rimozione-cartella", tokenIsElevated());
        folderRemovalMode(arguments);
        return 0;
    }
    const bool elevatedRun = first == "--install-elevated";
    if (elevatedRun || !samePath(ownPath, installedExe()))
        return setupMode(elevatedRun, std::find(arguments.begin(), arguments.end(), "--quiet") != arguments.end());

    // The interface runs as the user; one started as administrator keeps its log where an
    // elevated run's goes.
    const bool elevated = tokenIsElevated() && !testReadsUnelevated();
    bool logStarted = false;
    auto startLog = [&logStarted, elevated] {
        if (!std::exchange(logStarted, true)) startRunLog("interfaccia", elevated);
    };
    if (elevated) {
        startLog();
        if (!servesAsAdministrator(arguments)) return 0;
    }
    // One interface per session: a second start has the first one open its page again.
    auto claim = claimInterface();
    if (claim && !claim->owned) {
        startLog();
        logStep("interfaccia già aperta", "la sua pagina è stata riaperta");
        return 0;
    }
    // The page comes first: the log and the removal's PowerShell would compete with the
    // listener's start.
    std::future<void> removal, warmUp;
    const UniqueHandle none;
    auto failed = startLocalUI(claim ? claim->owned : none, [&] {
        startLog();
        logStep("pagina", "aperta nel browser");
        // RustDesk's first start after setup or an update unpacks for seconds: done now, while
        // the user reads the page, rather than at the first "Collegati".
        try {
            warmUp = std::async(std::launch::async, [] { warmUpRustDesk(managedRustDesk()); });
        } catch (const std::system_error&) {} // no thread to be had: the first connect unpacks
        // An object of that name that is not this user's own never keeps the page shut; the
        // desktop icon clicked again then opens a page of its own.
        if (!claim) logFailure("evento dell'interfaccia", claim.error());
        // An installed RustDesk's shortcuts are its owner's.
        if (!rustDeskInstalled()) removal = removeRustDeskShortcutsAlongside();
    });
    // startLocalUI returns only when the interface could not start.
    startLog();
    logFailure("avvio interfaccia", failed);
    ui::messageBox(withLogLine(forCustomer(failed, FailurePlace::Interface), runLogFile()), product::displayName,
                   ui::iconError);
    return 0;
}

} // namespace
} // namespace kalmera

int wmain(int argc, wchar_t** argv) {
    kalmera::init();
    return kalmera::run(argc, argv);
}
