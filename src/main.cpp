#include "core/layout.h"
#include "core/product.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/startup.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "setup/folder_removal.h"
#include "setup/setup_mode.h"
#include "setup/uninstall.h"
#include "shell/shortcuts.h"
#include "webui/local_ui.h"

#include <future>
#include <string>

namespace kalmera {

namespace {

// Runs before anything else may load a DLL.
void init() { restrictDllSearchToSystem32(); }

// The exit code: 0 for every mode but the removal, which tells deployment tools its outcome.
int run(int argc, wchar_t** argv) {
    std::string ownPath = ownExecutablePath().value_or("");

    const std::string first = argc >= 2 ? narrow(argv[1]) : std::string();
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(narrow(argv[i]));
    if (first == "--uninstall") return uninstallMode(arguments);
    if (first == folderRemovalArgument) {
        folderRemovalMode(arguments, programFilesFolder());
        return 0;
    }
    const bool elevatedRun = first == "--install-elevated";
    if (elevatedRun || !samePath(ownPath, installedExe())) {
        setupMode(elevatedRun);
        return 0;
    }

    // The page comes first: the removal's PowerShell would compete with the listener's start.
    std::future<void> removal;
    auto failed = startLocalUI([&removal] { removal = removeRustDeskShortcutsAlongside(); });
    // startLocalUI returns only when the interface could not start.
    ui::messageBox(failed.text, product::displayName, ui::iconError);
    return 0;
}

} // namespace
} // namespace kalmera

int wmain(int argc, wchar_t** argv) {
    kalmera::init();
    return kalmera::run(argc, argv);
}
