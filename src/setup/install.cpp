#include "setup/install.h"

#include "core/assets.h"
#include "core/layout.h"
#include "core/product.h"
#include "core/run_log.h"
#include "core/settings.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/running_processes.h"
#include "platform/signature.h"
#include "platform/set_aside.h"
#include "rustdesk/installed.h"
#include "setup/uninstall_entry.h"
#include "shell/shortcuts.h"

#include <chrono>
#include <exception>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>

namespace kalmera {

namespace {

constexpr int copyAttempts = 8;
constexpr std::chrono::milliseconds copyPause{350};
// Long enough for a launcher to go; one that outlasts it keeps the exe and the copy fails, told so.
constexpr std::chrono::seconds launcherEndWait{10};

// Under ProgramData, in the KALMERA folder.
constexpr const char* oldFolders[] = {"AssistenzaRemota", "Assistenza Remota"};
constexpr const char* oldFiles[] = {
    "KALMERA_Assistenza_Remota.ps1",
    "KALMERA_Assistenza_Remota.vbs",
    "KALMERA_Assistenza_Remota.cmd",
    "launcher.ps1",
    "launcher.vbs",
};

Status writeAsset(std::string_view asset, const std::string& destination) {
    auto bytes = readAsset(asset);
    if (!bytes) return std::unexpected(bytes.error());
    return writeFile(destination, *bytes);
}

} // namespace

Expected<OwnImage> openConsentedImage() {
    auto image = openOwnImage();
    if (!image || settings::signerThumbprint.empty()) return image;
    if (auto signature = checkSignature(image->file, image->path, settings::signerThumbprint); !signature)
        return std::unexpected(signature.error());
    return image;
}

bool endOtherLaunchers() {
    const auto ending = std::chrono::steady_clock::now();
    // Only the installed exe, in every session (an interface left open elsewhere keeps it in
    // use), never a file of the same name elsewhere; this process is not listed.
    auto launchers = processesWithImage({installedExe()}, Whose::AnyUserAndSession);
    // The run that started this one waits for its exit code (a removal from Settings).
    const auto parent = parentProcess();
    const bool parentRunsIt = parent && std::erase_if(launchers, [&](const RunningProcess& p) {
                                            return p.id == parent->id && p.started == parent->started;
                                        }) > 0;
    const Ending ended = endEach(launchers, launcherEndWait);
    logEnding("launcher", ended, ending);
    return !parentRunsIt && ended.left.empty();
}

void cleanupOldLauncherFiles() {
    // As the user: any user may create these folders, so an elevated run deletes nothing there.
    const std::string programData = programDataFolder();
    if (programData.empty()) return;
    for (const char* folder : oldFolders)
        for (const char* file : oldFiles) (void)removeFile(joinPath({programData, product::word, folder, file}));
}

Status copyFile(File& source, std::string_view destination) {
    if (auto rewound = source.rewind(); !rewound) return rewound;
    if (auto made = createFolders(parentFolder(destination)); !made) return made;
    // Written beside the destination and moved over it whole: a copy cut half-way (disk
    // full, a read error) never takes the place of a working launcher.
    const std::string staged = std::string(destination) + ".new";
    auto out = File::createOrTruncate(staged);
    if (!out) return std::unexpected(out.error());

    auto copied = out->writeAllFrom([&](std::span<char> buffer) { return source.read(buffer); });
    if (copied) copied = renameReplacing(staged, destination);
    if (!copied) (void)removeFile(staged);
    return copied;
}

namespace {

// Puts this launcher in place of the installed one.
Expected<OldLauncher> placeLauncher(OwnImage& runningImage, const std::function<void()>& pause) {
    const bool noneRuns = endOtherLaunchers();
    if (samePath(runningImage.path, installedExe())) return OldLauncher::Replaced;
    for (int attempt = 1;; ++attempt) {
        auto copied = copyFile(runningImage.file, installedExe());
        if (copied) return OldLauncher::Replaced;
        // A running program can be renamed, though not replaced: the one that could not be
        // ended runs on from the set-aside file.
        if (!noneRuns && fileStatus(installedExe())) {
            auto aside = setAside(installedExe());
            if (aside && (copied = copyFile(runningImage.file, installedExe()))) {
                removeAtRestart(*aside);
                logStep("launcher precedente", "ancora in uso, eliminato al riavvio: " + *aside);
                return OldLauncher::LeftToRestart;
            }
            if (aside) (void)renameReplacing(*aside, installedExe()); // the old one stays in use
        }
        pause();
        if (attempt == copyAttempts) return std::unexpected(wrap("copia launcher", copied.error()));
    }
}

// Ends the other launchers, puts this one with its icon and logo in place and replaces the
// all-users shortcuts.
Expected<OldLauncher> installLauncherFiles(OwnImage& runningImage, const std::function<void()>& pause) {
    auto placed = placeLauncher(runningImage, pause);
    if (!placed) return placed;
    if (auto written = writeAsset(assetIcon, iconPath()); !written) return std::unexpected(written.error());
    if (auto written = writeAsset(assetLogo, logoPath()); !written) return std::unexpected(written.error());
    removeShortcuts(ShortcutFolders::AllUsers, {.rustDesk = !rustDeskInstalled(), .launcher = true});
    if (auto created = createKalmeraShortcuts(); !created) return std::unexpected(created.error());
    return placed;
}

} // namespace

Expected<OldLauncher> installSelf(Expected<OwnImage> runningImage, const Alongside& alongside,
                                  const std::function<void()>& pause) {
    if (!runningImage) return std::unexpected(runningImage.error());
    // An earlier removal may have left names in this folder to the restart; what is installed
    // now, the download included, must not go with them. What an earlier setup set aside is
    // deleted now, or left to the restart again.
    forgetRestartDeletionsUnder(installDir());
    removeSetAside(installedExe());
    removeSetAside(managedRustDesk());
    if (auto made = createFolders(installDir()); !made) return std::unexpected(made.error());

    // The download of RustDesk needs nothing of what follows, and takes longest: it starts now,
    // and a failure of the rest abandons it.
    std::stop_source abandon;
    std::exception_ptr thrown; // handed to this thread, as if the work had run here
    auto download = [&] {
        try {
            if (alongside) alongside(abandon.get_token());
        } catch (...) {
            thrown = std::current_exception();
        }
    };
    std::jthread beside;
    try {
        beside = std::jthread(download);
    } catch (const std::system_error&) {} // no thread to be had: the download follows the rest
    Expected<OldLauncher> installed;
    try {
        installed = installLauncherFiles(*runningImage, pause);
    } catch (...) {
        abandon.request_stop();
        throw; // the download ends with the thread's join
    }
    if (!installed) abandon.request_stop();
    if (beside.joinable())
        beside.join();
    else if (installed)
        download();
    if (thrown) std::rethrow_exception(thrown);
    if (!installed) return installed;
    // Lists the launcher in Windows Settings; an installation without the entry still works.
    (void)writeUninstallEntry();
    return installed;
}

void pauseAfterFailedCopy() { std::this_thread::sleep_for(copyPause); }

} // namespace kalmera
