#include "core/layout.h"
#include "core/run_log.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "setup/folder_removal.h"
#include "setup/setup_mode.h"
#include "setup/uninstall.h"
#include "setup/uninstall_entry.h"
#include "shell_link_reader.h"
#include "support.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <optional>
#include <filesystem>
#include <atomic>
#include <thread>

namespace kalmera {
namespace {

using testing::DoublesOnPath;
using testing::pendingDeletions;
using testing::ScopedEnv;
using testing::TempDir;

std::optional<std::wstring> entryText(const char* name) {
    wchar_t value[1024];
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, widen(uninstallKey).c_str(), widen(name).c_str(),
                     RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(value);
}

std::optional<DWORD> entryNumber(const char* name) {
    DWORD value = 0, size = sizeof value;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, widen(uninstallKey).c_str(), widen(name).c_str(),
                     RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY, nullptr, &value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

class Installed : public ::testing::Test {
protected:
    Installed() {
        (void)createFolders(installDir() + "\\sub");
        testing::writeAll(installedExe(), std::string(3000, 'x'));
        testing::writeAll(iconPath(), "icon");
        testing::writeAll(logoPath(), "logo");
        testing::writeAll(managedRustDesk(), std::string(5000, 'r'));
        testing::writeAll(installDir() + "\\sub\\f", std::string(2000, 'f'));
        // The "launcher" that asks for elevation is a double, so its restarted copy is recorded.
        testing::placeFakeLauncher(dir_ / "kalmera.exe");
    }
    ~Installed() override { (void)removeUninstallEntry(); }

    UninstallSystem system(bool admin, bool confirm = true) {
        return {.isAdmin = [admin] { return admin; },
                .message = [this](std::string_view text, unsigned flags) { shown_.emplace_back(text, flags); },
                .confirm =
                    [this, confirm](std::string_view text) {
                        asked_.emplace_back(text);
                        return confirm;
                    },
                .ownPath = dir_ / "kalmera.exe",
                .ownImage = [this] { return holdImageFile(dir_ / "kalmera.exe"); },
                .runElevated = ui::runElevatedAndWait};
    }
    bool everythingInPlace() {
        return fileStatus(installedExe()) && fileStatus(iconPath()) && fileStatus(logoPath()) &&
               fileStatus(managedRustDesk());
    }

    TempDir dir_;
    ScopedEnv pf_{"KALMERA_TEST_PROGRAM_FILES", dir_ / "pf"};
    DoublesOnPath doubles_{{"powershell", "taskkill"}};
    std::vector<std::pair<std::string, unsigned>> shown_;
    std::vector<std::string> asked_;
};

TEST_F(Installed, EntryListsTheLauncherForWindowsSettings) {
    ASSERT_TRUE(writeUninstallEntry());
    const std::wstring exe = widen(installedExe());
    EXPECT_EQ(entryText("DisplayName"), L"KALMERA Assistenza Remota");
    EXPECT_EQ(entryText("DisplayVersion"), L"1.2.0");
    EXPECT_EQ(entryText("Publisher"), L"KALMERA");
    EXPECT_EQ(entryText("DisplayIcon"), widen(iconPath()));
    EXPECT_EQ(entryText("InstallLocation"), widen(installDir()));
    EXPECT_EQ(entryText("UninstallString"), L"\"" + exe + L"\" --uninstall");
    EXPECT_EQ(entryText("QuietUninstallString"), L"\"" + exe + L"\" --uninstall --quiet");
    EXPECT_EQ(entryNumber("NoModify"), 1u);
    EXPECT_EQ(entryNumber("NoRepair"), 1u);
    EXPECT_EQ(entryNumber("EstimatedSize"), (3000u + 4 + 4 + 5000 + 2000 + 1023) / 1024);
    ASSERT_TRUE(removeUninstallEntry());
    EXPECT_FALSE(entryText("DisplayName"));
    EXPECT_TRUE(removeUninstallEntry()); // already gone is fine
}

// A deployment tool starts the unelevated run and reads the outcome from it.
TEST_F(Installed, WithoutRightsItAsksForElevationAndPassesTheElevatedCodeOn) {
    ScopedEnv code("KALMERA_DOUBLE_KALMERA_EXIT", "3010");
    EXPECT_EQ(uninstallMode({"--uninstall", "--quiet"}, system(false)), 3010);
    EXPECT_TRUE(shown_.empty());
    auto runs = doubles_.runs();
    ASSERT_EQ(runs.size(), 2u); // ended before the run returned
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{"--uninstall", "--quiet", "--elevated"}));
    // Then the user's own shortcuts, as the user: the elevated copy deletes none of them.
    ASSERT_EQ(runs[1].program, "POWERSHELL");
    EXPECT_NE(runs[1].args[3].find("GetFolderPath('DesktopDirectory')"), std::string::npos);
    EXPECT_EQ(runs[1].args[3].find("Common"), std::string::npos);
    EXPECT_TRUE(everythingInPlace());
}

TEST_F(Installed, AFailedOrRefusedElevatedRemovalLeavesTheUsersShortcuts) {
    ScopedEnv code("KALMERA_DOUBLE_KALMERA_EXIT", "1603");
    EXPECT_EQ(uninstallMode({"--uninstall", "--quiet"}, system(false)), 1603);
    EXPECT_EQ(doubles_.runs().size(), 1u);
    auto refused = system(false);
    refused.runElevated = [](std::string_view, std::string_view) -> Expected<std::optional<unsigned long>> {
        return std::nullopt;
    };
    EXPECT_EQ(uninstallMode({"--uninstall"}, refused), 1602);
    EXPECT_TRUE(shown_.empty());
    EXPECT_EQ(doubles_.runs().size(), 1u);
}

TEST_F(Installed, ElevatedRunStillWithoutRightsShowsTheErrorInsteadOfAskingAgain) {
    EXPECT_EQ(uninstallMode({"--uninstall", "--elevated"}, system(false)), 1603);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].second, 16u);
    EXPECT_EQ(shown_[0].first.rfind("impossibile richiedere i privilegi amministratore\nDettagli per il tecnico: ", 0),
              0u);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(doubles_.runs().empty());
    EXPECT_TRUE(everythingInPlace());
}

// With UAC off a standard account's "runas" copy still has no rights; where nobody sees a box, or
// the run is quiet, it would wait for ever and its parent with it.
TEST_F(Installed, WithoutRightsAQuietOrUnseenRunShowsNoBoxAndGivesItsCode) {
    auto failing = system(false);
    failing.runElevated = [](std::string_view, std::string_view) -> Expected<std::optional<unsigned long>> {
        return fail("ShellExecuteEx: the service did not start");
    };
    auto unseen = system(false);
    unseen.windowsSeen = [] { return false; };
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        UninstallSystem system;
        int code;
    } cases[] = {
        {"still no rights, quiet", {"--uninstall", "--quiet", "--elevated"}, system(false), 1603},
        {"still no rights, nobody sees", {"--uninstall", "--elevated"}, unseen, 1603},
        {"elevation failed, quiet", {"--uninstall", "--quiet"}, failing, 1603},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        shown_.clear();
        EXPECT_EQ(uninstallMode(c.arguments, c.system), c.code);
        EXPECT_TRUE(shown_.empty());
        EXPECT_TRUE(everythingInPlace());
    }
    // Seen and not quiet, the failure is told.
    EXPECT_EQ(uninstallMode({"--uninstall"}, failing), 1603);
    EXPECT_EQ(shown_.size(), 1u);
}

TEST_F(Installed, NoToTheQuestionChangesNothing) {
    ASSERT_TRUE(writeUninstallEntry());
    EXPECT_EQ(uninstallMode({"--uninstall"}, system(true, false)), 1602);
    ASSERT_EQ(asked_,
              std::vector<std::string>{"Vuoi rimuovere KALMERA Assistenza Remota da questo computer? Una sessione di "
                                       "assistenza RustDesk in corso verrà chiusa."});
    EXPECT_TRUE(shown_.empty());
    EXPECT_TRUE(everythingInPlace());
    EXPECT_TRUE(entryText("DisplayName"));
    EXPECT_TRUE(doubles_.runs().empty());
}

TEST_F(Installed, RemovalTakesFilesEntryShortcutsAndThenTheFolder) {
    ASSERT_TRUE(writeUninstallEntry());
    testing::AllUsersLauncherShortcuts made;
    const std::string rustDeskOnDesktop = joinPath({commonDesktopFolder(), "RustDesk.lnk"});
    testing::writeAll(made.onDesktop(), "x");
    testing::writeAll(rustDeskOnDesktop, "x");
    EXPECT_EQ(uninstallMode({"--uninstall"}, system(true, true)), 0);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0], std::pair(std::string("KALMERA Assistenza Remota è stato rimosso."), 64u));
    EXPECT_FALSE(fileStatus(iconPath()));
    EXPECT_FALSE(fileStatus(logoPath()));
    EXPECT_FALSE(fileStatus(managedRustDesk()));
    EXPECT_FALSE(entryText("DisplayName"));
    // The helper is started without waiting and records itself a moment later.
    std::vector<testing::DoubleRun> runs;
    for (int i = 0; i < 100 && (runs = doubles_.runs()).empty(); ++i) Sleep(100);
    // The all-users shortcuts go in this process: an elevated run starts no PowerShell.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(fileStatus(made.onDesktop()));
    EXPECT_FALSE(fileStatus(rustDeskOnDesktop));
    auto run = [&](const std::string& program) {
        return *std::find_if(runs.begin(), runs.end(), [&](const auto& r) { return r.program == program; });
    };
    // The folder goes by a copy of the launcher beside it under Program Files, which only
    // administrators may change, that waits for this process's end.
    const auto removal = run("KALMERA_ASSISTENZA_REMOTA");
    ASSERT_EQ(removal.args.size(), 2u);
    EXPECT_EQ(removal.args[0], "--remove-install-folder");
    EXPECT_EQ(removal.show, unsigned(SW_HIDE));
    const std::string& line = removal.commandLine;
    const std::string helper =
        line.starts_with('"') ? line.substr(1, line.find('"', 1) - 1) : line.substr(0, line.find(' '));
    const std::string prefix = dir_ / ("pf\\KALMERA\\rimozione-" + std::to_string(GetCurrentProcessId()) + "-");
    EXPECT_EQ(helper.rfind(prefix, 0), 0u) << helper;
    // Its own folder as its current one: a removal started from inside the install folder
    // must not keep that folder in use.
    EXPECT_TRUE(samePath(removal.cwd, parentFolder(helper))) << removal.cwd;
    EXPECT_TRUE(fileStatus(installDir()));
    EXPECT_TRUE(removeTree(parentFolder(helper)));

    shown_.clear();
    uninstallMode({"--uninstall", "--quiet"}, system(true, false));
    EXPECT_TRUE(shown_.empty());
    EXPECT_TRUE(asked_.size() == 1u); // --quiet asks nothing
}

// Another user's interface opens only with the debug privilege, enabled for the ending alone:
// every launcher that can be ended is, one that refuses stays and is logged with why, and nothing
// started later (the helper) inherits the privilege.
TEST_F(Installed, EachLauncherIsEndedOnItsOwnWithTheDebugPrivilegeForThatStepOnly) {
    const wchar_t* debug = L"SeDebugPrivilege";
    testing::ScopedLocalAppData local(dir_ / "local");
    startRunLog("rimozione", false);
    CopyFileW(widen(testing::doublesFolder() + "\\taskkill.exe").c_str(), widen(installedExe()).c_str(), FALSE);
    std::optional<testing::HeldChild> endable, guarded;
    {
        ScopedEnv sleep("KALMERA_DOUBLE_KALMERA_ASSISTENZA_REMOTA_SLEEP_MS", "60000");
        endable.emplace(installedExe());
        ScopedEnv refuse("KALMERA_DOUBLE_KALMERA_ASSISTENZA_REMOTA_REFUSE", "end");
        guarded.emplace(installedExe());
    }
    ASSERT_TRUE(*endable && *guarded);
    ASSERT_TRUE(guarded->awaitRefusing(PROCESS_TERMINATE));

    std::atomic<bool> removing{true}, seenEnabled{false};
    std::thread watcher([&] {
        while (removing)
            if (testing::privilegeEnabled(debug)) seenEnabled = true;
    });
    const int code = uninstallMode({"--uninstall", "--quiet"}, system(true));
    removing = false;
    watcher.join();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(seenEnabled);
    EXPECT_FALSE(testing::privilegeEnabled(debug));
    EXPECT_FALSE(endable->running());
    EXPECT_TRUE(guarded->running());

    const std::string log = testing::readAll(runLogFile());
    EXPECT_NE(log.find(" | launcher terminati | pid " + std::to_string(endable->id()) + " " + installedExe() + " | "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" | launcher non terminato | non riuscito | "), std::string::npos) << log;
    EXPECT_NE(log.find("Windows 5: pid " + std::to_string(guarded->id()) + " " + installedExe() +
                       ": non si può aprire per terminarlo: "),
              std::string::npos)
        << log;
    std::vector<testing::DoubleRun> runs;
    for (int i = 0; i < 100; ++i, Sleep(100)) {
        runs = doubles_.runs();
        if (std::any_of(runs.begin(), runs.end(), [](const auto& r) { return !r.args.empty(); })) break;
    }
    const auto helper = std::find_if(runs.begin(), runs.end(), [](const auto& r) {
        return !r.args.empty() && r.args[0] == "--remove-install-folder";
    });
    ASSERT_NE(helper, runs.end());
    EXPECT_EQ(std::count(helper->enabledPrivileges.begin(), helper->enabledPrivileges.end(), "SeDebugPrivilege"), 0);
    EXPECT_TRUE(removeTree(parentFolder(helper->commandLine.substr(1, helper->commandLine.find('"', 1) - 1))));
}

// A Program Files named by the user's own environment, relative even, is never where an elevated
// removal deletes: the helper runs from another folder, where the value resolves elsewhere.
TEST_F(Installed, TheUsersProgramFilesVariableNeverRedirectsTheRemoval) {
    const std::string canary = dir_ / "elsewhere\\KALMERA\\Assistenza Remota\\KALMERA_Assistenza_Remota.exe";
    (void)createFolders(parentFolder(canary));
    testing::writeAll(canary, "not ours");
    testing::ScopedCurrentFolder here(dir_ / "a\\b");
    ScopedEnv named("ProgramFiles", "..\\..\\elsewhere");
    EXPECT_EQ(uninstallMode({"--uninstall", "--quiet"}, system(true)), 0);
    EXPECT_FALSE(fileStatus(iconPath()));
    EXPECT_FALSE(fileStatus(managedRustDesk()));
    EXPECT_EQ(testing::readAll(canary), "not ours");
}

// 1618 is Windows Installer's "another installation is in progress", which deployment tools retry.
TEST_F(Installed, NothingChangesWhileASetupOrAnotherRemovalRuns) {
    ASSERT_TRUE(writeUninstallEntry());
    const std::vector<std::pair<std::string_view, std::string>> cases = {
        {setupMutexName,
         "L'installazione di KALMERA Assistenza Remota è in corso: riprova la rimozione al suo termine."},
        {removalMutexName, "La rimozione di KALMERA Assistenza Remota è già in corso."},
    };
    for (const auto& [held, text] : cases) {
        auto other = acquireNamedMutex(held);
        ASSERT_TRUE(other);
        shown_.clear();
        EXPECT_EQ(uninstallMode({"--uninstall"}, system(true, true)), 1618);
        EXPECT_EQ(uninstallMode({"--uninstall", "--quiet"}, system(true, true)), 1618);
        EXPECT_TRUE(everythingInPlace());
        EXPECT_TRUE(entryText("DisplayName"));
        EXPECT_TRUE(asked_.empty());
        ASSERT_EQ(shown_.size(), 1u); // the quiet run shows nothing
        EXPECT_EQ(shown_[0].first, text);
    }
}

class FolderRemoval : public ::testing::Test {
protected:
    FolderRemoval() {
        // The prefix is shared: deletions an earlier run left for the restart are not this test's.
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager",
                           L"PendingFileRenameOperations");
        (void)createFolders(dir_ / "install\\sub");
        testing::writeAll(dir_ / "install\\launcher.exe", "MZ");
        testing::writeAll(dir_ / "install\\sub\\held.txt", "held");
    }
    // A process that ends after `milliseconds`, standing for the uninstalling launcher.
    PROCESS_INFORMATION startSleeper(int milliseconds) {
        ScopedEnv sleep("KALMERA_DOUBLE_TASKKILL_SLEEP_MS", std::to_string(milliseconds));
        STARTUPINFOW si{sizeof si};
        PROCESS_INFORMATION pi{};
        std::wstring line = L"taskkill.exe";
        CreateProcessW(widen(testing::doublesFolder() + "\\taskkill.exe").c_str(), line.data(), nullptr, nullptr, FALSE,
                       0, nullptr, nullptr, &si, &pi);
        CloseHandle(pi.hThread);
        return pi;
    }
    HANDLE holdWithoutSharing(const std::string& path) {
        return CreateFileW(widen(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }

    TempDir dir_;
    DoublesOnPath doubles_{{"taskkill"}};
};

// The process outlives the lock in the first case, so only the wait keeps the folder; in the
// second a file is held well after the process ended and the retries outlast it.
TEST_F(FolderRemoval, WaitsForTheProcessThenOutlastsAFileHeldForSeconds) {
    struct Case {
        const char* name;
        int processMs, heldMs;
    } cases[] = {{"process outlives the lock", 3000, 500}, {"lock outlives the process", 500, 4000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)createFolders(dir_ / "install\\sub");
        testing::writeAll(dir_ / "install\\sub\\held.txt", "held");
        PROCESS_INFORMATION launcher = startSleeper(c.processMs);
        HANDLE held = holdWithoutSharing(dir_ / "install\\sub\\held.txt");
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        std::thread release([held, ms = c.heldMs] {
            Sleep(ms);
            CloseHandle(held);
        });
        std::thread removal(
            [&] { removeFolderAfter(launcher.hProcess, dir_ / "install", std::chrono::seconds(30), dir_ / "trash"); });
        Sleep(std::min(c.processMs, c.heldMs) + 500);
        if (c.processMs > c.heldMs) {
            EXPECT_EQ(WaitForSingleObject(launcher.hProcess, 0), WAIT_TIMEOUT); // still running, lock gone
            EXPECT_TRUE(fileStatus(dir_ / "install\\sub\\held.txt"));
        }
        removal.join();
        EXPECT_EQ(WaitForSingleObject(launcher.hProcess, 0), WAIT_OBJECT_0);
        EXPECT_FALSE(fileStatus(dir_ / "install"));
        release.join();
        CloseHandle(launcher.hProcess);
    }
}

// A deletion scheduled by name would take what a new setup puts there before the restart: what
// stays moves into a trash folder of its own, and only that is left to the restart.
TEST_F(FolderRemoval, WhatStaysIsLeftToTheRestartOnlyThroughATrashFolder) {
    PROCESS_INFORMATION launcher = startSleeper(0);
    HANDLE held = holdWithoutSharing(dir_ / "install\\sub\\held.txt");
    removeFolderAfter(launcher.hProcess, dir_ / "install", std::chrono::seconds(1), dir_ / "trash-1");
    CloseHandle(launcher.hProcess);
    EXPECT_TRUE(fileStatus(dir_ / "install\\sub\\held.txt")); // held without sharing: it cannot move
    EXPECT_FALSE(fileStatus(dir_ / "install\\launcher.exe"));
    CloseHandle(held);

    // Moved out, whatever could be deleted or not (a running program on Windows can only move).
    testing::writeAll(dir_ / "install\\a.exe", "MZ");
    testing::writeAll(dir_ / "install\\sub\\b.dll", "MZ");
    held = holdWithoutSharing(dir_ / "install\\sub\\held.txt");
    leaveToRestart(dir_ / "install", dir_ / "trash-2");
    CloseHandle(held);
    EXPECT_FALSE(fileStatus(dir_ / "install\\a.exe"));
    EXPECT_FALSE(fileStatus(dir_ / "install\\sub\\b.dll"));
    EXPECT_TRUE(fileStatus(dir_ / "install\\sub\\held.txt"));
    std::vector<std::string> moved;
    for (const auto& entry : std::filesystem::directory_iterator(widen(dir_ / "trash-2")))
        moved.push_back(narrow(entry.path().filename().wstring()));
    std::sort(moved.begin(), moved.end());
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_TRUE(moved[0].ends_with("-a.exe") || moved[1].ends_with("-a.exe"));

    const auto pending = pendingDeletions();
    for (const auto& path : pending) EXPECT_EQ(path.find(widen(dir_ / "install")), std::wstring::npos) << narrow(path);
    auto at = [&](const std::string& path) {
        return std::find(pending.begin(), pending.end(), L"\\??\\" + widen(path)) - pending.begin();
    };
    ASSERT_LT(size_t(at(dir_ / "trash-2")), pending.size());
    EXPECT_LT(at(dir_ / ("trash-2\\" + moved[0])), at(dir_ / "trash-2")); // its files first
}

// Setup drops what an earlier removal left to the restart inside the install folder; every
// other entry stays as it was.
TEST_F(FolderRemoval, SetupForgetsRestartDeletionsInsideTheInstallFolderOnly) {
    const std::wstring install = widen(dir_ / "install");
    const std::vector<std::wstring> others = {
        L"\\??\\C:\\elsewhere\\x.tmp",  L"", L"\\??\\C:\\a.txt", L"\\??\\C:\\b.txt",
        L"\\??\\" + install + L" 2\\y", L""};
    std::wstring value;
    auto add = [&](const std::wstring& s) { value += s + L'\0'; };
    add(L"\\??\\" + install + L"\\KALMERA_Assistenza_Remota.exe");
    add(L"");
    for (const auto& s : others) add(s);
    add(L"\\??\\" + install);
    add(L"");
    add(L"\\??\\" + install + L"\\sub\\old.dll");
    add(L"\\??\\C:\\moved.dll");
    value += L'\0';
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager",
                              L"PendingFileRenameOperations", REG_MULTI_SZ, value.data(),
                              DWORD(value.size() * sizeof(wchar_t))),
              ERROR_SUCCESS);
    forgetRestartDeletionsUnder(dir_ / "install");
    wchar_t read[4096];
    DWORD size = sizeof read;
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager",
                           L"PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ, nullptr, read, &size),
              ERROR_SUCCESS);
    std::wstring expected;
    for (const auto& s : others) expected += s + L'\0';
    expected += L'\0';
    EXPECT_EQ(std::wstring(read, size / sizeof(wchar_t)), expected);
}

// Only a process handle is waited on; and only a copy running from its own helper folder under
// Program Files leaves itself to the restart, never the test's own exe.
TEST_F(FolderRemoval, HelperModeRefusesWhatIsNoProcess) {
    ScopedEnv pf("KALMERA_TEST_PROGRAM_FILES", dir_ / "pf");
    (void)createFolders(installDir());
    testing::writeAll(installDir() + "\\kept.txt", "kept");
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"--remove-install-folder"},
        {"--remove-install-folder", "not a handle"},
        {"--remove-install-folder", "0"},
        {"--remove-install-folder", std::to_string(reinterpret_cast<std::uintptr_t>(event))},
    };
    for (const auto& arguments : refused) {
        folderRemovalMode(arguments);
        EXPECT_TRUE(fileStatus(installDir() + "\\kept.txt")) << arguments.size();
    }
    CloseHandle(event);
    const std::wstring self = L"\\??\\" + widen(*ownExecutablePath());
    for (const auto& pending : pendingDeletions()) EXPECT_NE(pending, self);
}

// The removal hands the setup lock over as it ends (it ends holding it); a setup holding the
// lock instead is left alone, and nothing is deleted under it.
TEST_F(FolderRemoval, HelperTakesTheSetupLockOverOrDeletesNothing) {
    ScopedEnv pf("KALMERA_TEST_PROGRAM_FILES", dir_ / "pf");
    for (bool setupHoldsOn : {true, false}) {
        (void)createFolders(installDir());
        testing::writeAll(installDir() + "\\file.txt", "x");
        PROCESS_INFORMATION launcher = startSleeper(1000);
        std::atomic<bool> taken = false;
        // A thread that ends holding the mutex leaves it abandoned, as the ending removal does.
        std::thread holder([&] {
            auto held = acquireNamedMutex(setupMutexName);
            taken = bool(held);
            Sleep(setupHoldsOn ? 13000 : 500);
        }); // the thread ends without releasing it
        while (!taken) Sleep(10);
        folderRemovalMode(
            {"--remove-install-folder", std::to_string(reinterpret_cast<std::uintptr_t>(launcher.hProcess))});
        EXPECT_EQ(bool(fileStatus(installDir() + "\\file.txt")), setupHoldsOn);
        holder.join();
        CloseHandle(launcher.hProcess);
    }
}

// A junction or symbolic link in the tree (or the tree itself one) is never walked through:
// what it points to is neither counted nor deleted nor left to the restart. Wine cannot delete
// such a link itself, so only the first half of "remove the link itself" shows here.
TEST(TreeWalks, NeverGoThroughALink) {
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager",
                       L"PendingFileRenameOperations");
    const std::string fixture = cleanPath(testing::buildFolder() + "\\tests\\link-fixture");
    const std::string tree = fixture + "\\tree", kept = fixture + "\\outside\\keep.txt";
    ASSERT_TRUE(fileStatus(kept)) << "made by the build";
    testing::writeAll(tree + "\\own.txt", "0123456789");
    EXPECT_EQ(treeSize(tree), 10u);
    EXPECT_EQ(treeSize(tree + "\\link"), 0u);
    removeTreeAtRestart(tree);
    const auto pending = pendingDeletions();
    auto scheduled = [&](const std::string& path) {
        return std::find(pending.begin(), pending.end(), L"\\??\\" + widen(path)) != pending.end();
    };
    EXPECT_TRUE(scheduled(tree + "\\link"));
    EXPECT_FALSE(scheduled(kept));
    (void)removeTree(tree + "\\link");
    (void)removeTree(tree);
    EXPECT_TRUE(fileStatus(kept));
    EXPECT_FALSE(fileStatus(tree + "\\own.txt"));
}

TEST_F(FolderRemoval, WithoutAProcessToWaitForNothingIsTouched) {
    removeFolderAfter(nullptr, dir_ / "install", std::chrono::seconds(1), dir_ / "trash");
    EXPECT_TRUE(fileStatus(dir_ / "install\\sub\\held.txt"));
}

} // namespace
} // namespace kalmera
