#include "core/assets.h"
#include "core/layout.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "setup/install.h"
#include "shell/all_users_shortcuts.h"
#include "shell/shortcuts.h"
#include "shell_link_reader.h"
#include "support.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>

namespace kalmera {
namespace {

using testing::DoublesOnPath;
using testing::ScopedEnv;
using testing::TempDir;

// The removal script for the menus and desktops named, and the names matched.
std::string removalScript(const std::string& menus, const std::string& desktops, const std::string& names) {
    return "$ErrorActionPreference='SilentlyContinue';$menus=@(" + menus + ");$dirs=@(" + desktops +
           ")+$menus;$link={param($i) -not $i.PSIsContainer -and -not ($i.Attributes -band 1024) -and ($i.Extension "
           "-eq '.lnk' -or $i.Extension -eq '.url')};foreach($d in $dirs){if($d -and (Test-Path -LiteralPath $d)){"
           "Get-ChildItem -LiteralPath $d -Force|Where-Object{(" +
           names +
           ") -and -not ($_.Attributes -band 1024)}|ForEach-Object{if(& $link $_){Remove-Item -LiteralPath "
           "$_.FullName -Force}elseif($_.PSIsContainer -and $menus -contains $d){$g=$_.FullName;Get-ChildItem "
           "-LiteralPath $g -Force|Where-Object{& $link $_}|ForEach-Object{Remove-Item -LiteralPath $_.FullName "
           "-Force};if(-not (Get-ChildItem -LiteralPath $g -Force)){Remove-Item -LiteralPath $g -Force}}}}}";
}

std::string folder(const std::string& name) { return "[Environment]::GetFolderPath('" + name + "')"; }

const std::string rustDeskNames = "$_.Name -like '*RustDesk*'";
const std::string allNames = "$_.Name -like '*RustDesk*' -or $_.Name -like 'KALMERA*Assistenza*Remota*'";
const std::string removeScript =
    removalScript(folder("CommonPrograms") + "," + folder("Programs"),
                  folder("CommonDesktopDirectory") + "," + folder("DesktopDirectory"), rustDeskNames);
const std::string thisUserCleanupScript = removalScript(folder("Programs"), folder("DesktopDirectory"), allNames);

void expectPowerShell(const testing::DoubleRun& run, const std::string& script) {
    EXPECT_EQ(run.program, "POWERSHELL");
    ASSERT_EQ(run.args.size(), 4u);
    EXPECT_EQ(run.args[0], "-NoProfile");
    EXPECT_EQ(run.args[1], "-NonInteractive");
    EXPECT_EQ(run.args[2], "-Command");
    EXPECT_EQ(run.args[3], script);
    EXPECT_TRUE(run.flags & STARTF_USESHOWWINDOW);
    EXPECT_EQ(run.show, unsigned(SW_HIDE));
    EXPECT_TRUE(samePath(run.cwd, systemFolder())) << run.cwd; // never the folder setup was started from
}

// The user's own folders go through PowerShell, run as the user; the all-users ones are an
// elevated run's, which starts no PowerShell at all: the user's environment (COR_PROFILER) and
// module folder would reach it.
TEST(Shortcuts, OnlyTheUsersWorkRunsPowerShellHidden) {
    testing::AllUsersLauncherShortcuts made;
    DoublesOnPath doubles;
    testing::ScopedCurrentFolder downloads(testing::temporaryFolder() + "kalmera-downloads");
    removeRustDeskShortcuts();
    removeShortcuts(ShortcutFolders::ThisUser, {.rustDesk = true, .launcher = true});
    removeRustDeskShortcuts(ShortcutFolders::AllUsers);
    removeShortcuts(ShortcutFolders::AllUsers, {.rustDesk = true, .launcher = true});
    ASSERT_TRUE(createKalmeraShortcuts());
    auto runs = doubles.runs();
    ASSERT_EQ(runs.size(), 2u);
    expectPowerShell(runs[0], removeScript);
    expectPowerShell(runs[1], thisUserCleanupScript);
}

// A PowerShell that never ends (a scan, a broken COM object, a policy prompt) is ended at the
// time limit, two minutes in a real run; nothing it started stays behind.
TEST(Shortcuts, AHungPowerShellIsEndedAtItsTimeLimit) {
    DoublesOnPath doubles;
    ScopedEnv limit("KALMERA_TEST_POWERSHELL_SECONDS", "2");
    ScopedEnv hang("KALMERA_DOUBLE_POWERSHELL_SLEEP_MS", "600000");
    removeRustDeskShortcuts();
    auto runs = doubles.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(testing::isRunning(runs[0].pid));
}

// The user's removals return silently without PowerShell; the all-users work needs none.
TEST(Shortcuts, MissingPowerShell) {
    testing::AllUsersLauncherShortcuts made;
    ScopedEnv path("PATH", "C:\\nowhere");
    removeRustDeskShortcuts();
    removeShortcuts(ShortcutFolders::ThisUser, {.rustDesk = true, .launcher = true});
    ASSERT_TRUE(createKalmeraShortcuts());
    EXPECT_TRUE(fileStatus(testing::AllUsersLauncherShortcuts::onDesktop()));
    EXPECT_TRUE(fileStatus(testing::AllUsersLauncherShortcuts::inMenu()));
}

TEST(Shortcuts, NamesMatchAsPowerShellsLikeDoes) {
    struct Case {
        const char* name;
        const char* pattern;
        bool matches;
    } cases[] = {
        {"RustDesk.lnk", "*RustDesk*", true},
        {"rustdesk tray.LNK", "*RustDesk*", true},
        {"Note RUSTDESK", "*RustDesk*", true},
        {"Rust Desk.lnk", "*RustDesk*", false},
        {"KALMERA Assistenza Remota.lnk", "KALMERA*Assistenza*Remota*", true},
        {"kalmera_assistenza_remota.url", "KALMERA*Assistenza*Remota*", true},
        {"KALMERARemotaAssistenza.lnk", "KALMERA*Assistenza*Remota*", false},
        {"Assistenza Remota.lnk", "KALMERA*Assistenza*Remota*", false},
        {"Old KALMERA Assistenza Remota.lnk", "KALMERA*Assistenza*Remota*", false},
        {"KALMERA AssistenzaRemota", "KALMERA*Assistenza*Remota*", true},
        {"", "*", true},
        {"a", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matchesWildcard(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
}

// Windows lists a junction or a symbolic link with the reparse attribute; Wine 8 makes none
// (CreateSymbolicLinkW succeeds and creates nothing), so the rule for links is shown on entries
// as Windows lists them.
TEST(Shortcuts, WhatTheAllUsersRemovalDoesWithEachEntry) {
    using enum ShortcutAction;
    struct Case {
        FolderEntry entry;
        bool inMenu;
        ShortcutNames names;
        ShortcutAction action;
    } cases[] = {
        {{"", "RustDesk.lnk"}, false, {true, false}, Delete},
        {{"", "RUSTDESK Remoto.LNK"}, false, {true, false}, Delete},
        {{"", "RustDesk Aiuto.url"}, true, {true, false}, Delete},
        {{"", "Note RustDesk.docx"}, false, {true, true}, Keep},
        {{"", "RustDesk.exe"}, true, {true, true}, Keep},
        {{"", "KALMERA Assistenza Remota.lnk"}, false, {true, false}, Keep},
        {{"", "KALMERA Assistenza Remota.lnk"}, false, {true, true}, Delete},
        {{"", "KALMERA Assistenza Remota 1.1.URL"}, true, {true, true}, Delete},
        {{"", "Assistenza Remota.lnk"}, false, {true, true}, Keep},
        {{"", "RustDesk", true}, true, {true, false}, EmptyGroup},
        {{"", "RustDesk", true}, false, {true, false}, Keep}, // a desktop holds no program groups
        {{"", "KALMERA Assistenza Remota", true}, true, {true, true}, EmptyGroup},
        {{"", "RustDesk", true, true}, true, {true, true}, Keep}, // a junction
        {{"", "RustDesk.lnk", false, true}, false, {true, true}, Keep}, // a symbolic link
        {{"", "Accessori", true}, true, {true, true}, Keep},
        // An installed RustDesk's shortcuts are its owner's: only the launcher's go.
        {{"", "RustDesk.lnk"}, false, {false, true}, Keep},
        {{"", "RustDesk", true}, true, {false, true}, Keep},
        {{"", "KALMERA Assistenza Remota.lnk"}, false, {false, true}, Delete},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shortcutAction(c.entry, c.inMenu, c.names), c.action)
            << c.entry.name << " menu " << c.inMenu << " RustDesk " << c.names.rustDesk << " launcher "
            << c.names.launcher;
}

// The removal itself, on folders of the test's own: program groups are emptied of their
// shortcuts and removed only when nothing else is left; nothing deeper, nothing else.
TEST(Shortcuts, TheAllUsersRemovalDeletesOnlyShortcutsAndEmptiedGroups) {
    for (bool launcherToo : {false, true}) {
        SCOPED_TRACE(launcherToo);
        TempDir dir;
        const std::string desktop = dir / "desktop", menu = dir / "menu";
        for (const char* file : {"desktop\\RustDesk.lnk", "desktop\\rustdesk tray.url", "desktop\\Note RustDesk.docx",
                                 "desktop\\KALMERA Assistenza Remota.lnk", "desktop\\RustDesk stuff\\a.lnk",
                                 "menu\\RustDesk\\RustDesk.lnk", "menu\\RustDesk\\Uninstall.lnk",
                                 "menu\\RustDesk Extra\\RustDesk.lnk", "menu\\RustDesk Extra\\readme.txt",
                                 "menu\\Accessori\\RustDesk.lnk", "menu\\KALMERA Assistenza Remota 1.1.lnk"}) {
            (void)createFolders(parentFolder(dir / file));
            testing::writeAll(dir / file, "x");
        }
        SetFileAttributesW(widen(desktop + "\\RustDesk.lnk").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
        deleteShortcutsIn({{desktop}, {menu}}, {.rustDesk = true, .launcher = launcherToo});
        EXPECT_FALSE(fileStatus(desktop + "\\RustDesk.lnk"));
        EXPECT_FALSE(fileStatus(desktop + "\\rustdesk tray.url"));
        EXPECT_TRUE(fileStatus(desktop + "\\Note RustDesk.docx"));
        EXPECT_TRUE(fileStatus(desktop + "\\RustDesk stuff\\a.lnk"));
        EXPECT_FALSE(fileStatus(menu + "\\RustDesk"));
        EXPECT_FALSE(fileStatus(menu + "\\RustDesk Extra\\RustDesk.lnk"));
        EXPECT_TRUE(fileStatus(menu + "\\RustDesk Extra\\readme.txt"));
        EXPECT_TRUE(fileStatus(menu + "\\Accessori\\RustDesk.lnk"));
        EXPECT_EQ(!fileStatus(desktop + "\\KALMERA Assistenza Remota.lnk"), launcherToo);
        EXPECT_EQ(!fileStatus(menu + "\\KALMERA Assistenza Remota 1.1.lnk"), launcherToo);
    }
    deleteShortcutsIn({{""}, {"C:\\nowhere\\at all"}}, {.launcher = true}); // an empty or missing folder is skipped
}

// Made in this process through the shell's own interface, read back the same way: every kind of
// quote in a path reaches the shortcut unchanged, and an old one is replaced, not updated.
TEST(Shortcuts, TheLaunchersShortcutIsMadeAnewWithItsTargetIconAndNoArguments) {
    TempDir dir;
    // Wine keeps a shortcut's target in the ANSI code page as well, which lacks U+201B.
    ScopedEnv pf("KALMERA_TEST_PROGRAM_FILES", dir / "Prog'ra\u2019mmi \u2018x\u201A");
    const std::string desktop = dir / "desktop", menu = dir / "missing\\menu";
    (void)createFolders(desktop);
    testing::writeAll(desktop + "\\KALMERA Assistenza Remota.lnk", "an old one, pointing anywhere");
    SetFileAttributesW(widen(desktop + "\\KALMERA Assistenza Remota.lnk").c_str(), FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(createLauncherShortcutsIn({desktop, menu}));
    for (const std::string& folder : {desktop, menu}) {
        auto link = testing::readShellLink(folder + "\\KALMERA Assistenza Remota.lnk");
        ASSERT_TRUE(link) << folder;
        EXPECT_EQ(link->target, installedExe());
        EXPECT_EQ(link->arguments, "");
        EXPECT_EQ(link->workingFolder, installDir());
        EXPECT_EQ(link->icon, iconPath());
        EXPECT_EQ(link->iconIndex, 0);
        EXPECT_EQ(link->description, "KALMERA Assistenza Remota 1.2");
    }
}

TEST(Shortcuts, AFailedCreationNamesTheShortcut) {
    TempDir dir;
    testing::writeAll(dir / "file", "a file where a folder should be");
    auto created = createLauncherShortcutsIn({dir / "file\\desktop"});
    ASSERT_FALSE(created);
    const std::string& text = created.error().text;
    EXPECT_EQ(text.rfind("creazione icona KALMERA: ", 0), 0u) << text;
    EXPECT_TRUE(text.ends_with(" (" + dir / "file\\desktop\\KALMERA Assistenza Remota.lnk)")) << text;
}

// The old-version folders lie on C: inside this run's Wine prefix.
class OldFiles : public ::testing::Test {
protected:
    const std::string a = "C:\\ProgramData\\KALMERA\\AssistenzaRemota";
    const std::string b = "C:\\ProgramData\\KALMERA\\Assistenza Remota";
    void TearDown() override {
        (void)removeTree(a);
        (void)removeTree(b);
    }
};

TEST_F(OldFiles, OnlyTheOldScriptsGo) {
    DoublesOnPath doubles;
    CreateDirectoryW(L"C:\\ProgramData\\KALMERA", nullptr);
    CreateDirectoryW(widen(a).c_str(), nullptr);
    CreateDirectoryW(widen(b).c_str(), nullptr);
    for (const char* name : {"KALMERA_Assistenza_Remota.ps1", "launcher.vbs"}) testing::writeAll(a + "\\" + name, "x");
    for (const char* name : {"launcher.ps1", "KALMERA_Assistenza_Remota.cmd", "launcher.cmd", "notes.txt"})
        testing::writeAll(b + "\\" + name, "x");
    SetFileAttributesW(widen(b + "\\launcher.ps1").c_str(), FILE_ATTRIBUTE_READONLY);

    cleanupOldLauncherFiles();

    for (const char* gone : {"KALMERA_Assistenza_Remota.ps1", "launcher.vbs"})
        EXPECT_FALSE(fileStatus(a + "\\" + gone)) << gone;
    EXPECT_FALSE(fileStatus(b + "\\launcher.ps1"));
    EXPECT_FALSE(fileStatus(b + "\\KALMERA_Assistenza_Remota.cmd"));
    EXPECT_TRUE(fileStatus(b + "\\launcher.cmd"));
    EXPECT_TRUE(fileStatus(b + "\\notes.txt"));
    EXPECT_TRUE(fileStatus(a)) << "the folders stay";
    EXPECT_TRUE(doubles.runs().empty()); // no program is started for it
}

TEST_F(OldFiles, MissingFoldersAreIgnored) {
    DoublesOnPath doubles;
    cleanupOldLauncherFiles();
    EXPECT_TRUE(doubles.runs().empty());
}

// A launcher that runs elsewhere under the same file name (a download, another product's file)
// is not the installed one; only the installed exe's processes end, in any session.
TEST(EndOtherLaunchers, OnlyTheInstalledExeIsEnded) {
    TempDir dir;
    ScopedEnv pf("KALMERA_TEST_PROGRAM_FILES", dir / "pf");
    DoublesOnPath doubles; // for the log the stand-ins write
    ASSERT_TRUE(createFolders(installDir()));
    ASSERT_TRUE(createFolders(dir / "Downloads"));
    const std::string elsewhere = dir / "Downloads\\KALMERA_Assistenza_Remota.exe";
    testing::placeFakeLauncher(installedExe());
    testing::placeFakeLauncher(elsewhere);
    ScopedEnv sleep("KALMERA_DOUBLE_KALMERA_ASSISTENZA_REMOTA_SLEEP_MS", "60000");
    auto installed = startChild(installedExe(), {});
    auto other = startChild(elsewhere, {});
    ASSERT_TRUE(installed && other);
    for (int i = 0; i < 100 && doubles.runs().size() < 2; ++i) Sleep(100);

    endOtherLaunchers();

    EXPECT_FALSE(testing::isRunning(installed->id));
    EXPECT_TRUE(testing::isRunning(other->id));
    testing::endProcess(other->id);
}

// Every attempt copies the held file whole, wherever an earlier attempt left off reading it.
TEST(CopyFile, CopiesEveryByteFromTheStartOverAnExistingFile) {
    TempDir dir;
    std::string content(700000, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7);
    testing::writeAll(dir / "src.exe", content);
    auto source = File::openHeld(dir / "src.exe");
    ASSERT_TRUE(source);
    char some[1000];
    ASSERT_TRUE(source->read(some));
    ASSERT_TRUE(copyFile(*source, dir / "new\\folder\\dst.exe"));
    EXPECT_EQ(testing::readAll(dir / "new\\folder\\dst.exe"), content);
    testing::writeAll(dir / "deep\\dst.exe", std::string(900000, 'o'));
    ASSERT_TRUE(copyFile(*source, dir / "deep\\dst.exe"));
    EXPECT_EQ(testing::readAll(dir / "deep\\dst.exe"), content);
    EXPECT_FALSE(fileStatus(dir / "deep\\dst.exe.new"));
    EXPECT_FALSE(fileStatus(dir / "new\\folder\\dst.exe.new"));
}

TEST(CopyFile, ADestinationThatCannotBeMadeLeavesNothing) {
    TempDir dir;
    testing::writeAll(dir / "src.exe", "launcher");
    testing::writeAll(dir / "file", "a file where a folder should be");
    auto source = File::openHeld(dir / "src.exe");
    ASSERT_TRUE(source);
    EXPECT_FALSE(copyFile(*source, dir / "file\\dst.exe"));
    EXPECT_EQ(testing::readAll(dir / "file"), "a file where a folder should be");
}

class InstallSelf : public ::testing::Test {
protected:
    InstallSelf() : pf_("KALMERA_TEST_PROGRAM_FILES", dir_ / "pf") {
        testing::writeAll(dir_ / "setup.exe", "launcher bytes");
    }
    std::string asset(std::string_view name) {
        auto bytes = readAsset(name);
        return std::string(bytes->data(), bytes->size());
    }
    TempDir dir_;
    ScopedEnv pf_;
    DoublesOnPath doubles_;
    testing::AllUsersLauncherShortcuts shortcuts_;
};

TEST_F(InstallSelf, InstallsLauncherIconLogoAndShortcuts) {
    int pauses = 0;
    ASSERT_TRUE(installSelf(holdImageFile(dir_ / "setup.exe"), {}, [&] { ++pauses; }));
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(testing::readAll(installedExe()), "launcher bytes");
    EXPECT_EQ(testing::readAll(iconPath()), asset(assetIcon));
    EXPECT_EQ(testing::readAll(logoPath()), asset(assetLogo));
    // Only the all-users shortcuts, made in this process: the user's own are the user's run's.
    for (const std::string& made : {shortcuts_.onDesktop(), shortcuts_.inMenu()}) {
        auto link = testing::readShellLink(made);
        ASSERT_TRUE(link) << made;
        EXPECT_EQ(link->target, installedExe());
    }
    EXPECT_TRUE(doubles_.runs().empty());
}

// The work beside (the download) starts as soon as the install folder is there, and the
// launcher's files and shortcuts go on beside it; both are waited for.
TEST_F(InstallSelf, WorkAlongsideStartsAtOnceAndRunsWhileTheShortcutsAreReplaced) {
    bool folderThere = false, everythingInPlaceAtTheEnd = false;
    ASSERT_TRUE(installSelf(
        holdImageFile(dir_ / "setup.exe"),
        [&](std::stop_token abandon) {
            folderThere = bool(fileStatus(installDir()));
            // A download that lasts until the launcher's files and shortcuts are in place.
            auto inPlace = [&] {
                return fileStatus(installedExe()) && fileStatus(iconPath()) && fileStatus(logoPath()) &&
                       fileStatus(shortcuts_.inMenu());
            };
            for (int i = 0; i < 100 && !inPlace(); ++i) Sleep(50);
            everythingInPlaceAtTheEnd = inPlace();
            EXPECT_FALSE(abandon.stop_requested());
        },
        [] {}));
    EXPECT_TRUE(folderThere);
    EXPECT_TRUE(everythingInPlaceAtTheEnd); // the rest went on beside it
}

// A download that would run for a minute more, unless told to stop; `abandoned` says whether it was.
Alongside downloadForAMinute(bool& abandoned) {
    return [&abandoned](std::stop_token abandon) {
        for (int i = 0; i < 600 && !abandon.stop_requested(); ++i) Sleep(100);
        abandoned = abandon.stop_requested();
    };
}

// A copy of the launcher that cannot be made abandons the download at once.
TEST_F(InstallSelf, AFailedCopyAbandonsTheWorkAlongside) {
    ASSERT_TRUE(createFolders(installDir()));
    testing::writeAll(installedExe(), "old");
    HANDLE lock = CreateFileW(widen(installedExe()).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    bool abandoned = false;
    auto installed = installSelf(holdImageFile(dir_ / "setup.exe"), downloadForAMinute(abandoned), [] {});
    CloseHandle(lock);
    EXPECT_FALSE(installed);
    EXPECT_TRUE(abandoned);
    EXPECT_TRUE(doubles_.runs().empty()); // no shortcut work after the failure
}

TEST_F(InstallSelf, RunFromTheInstallFolderMakesNoCopy) {
    testing::writeAll(dir_ / "setup.exe", "");
    ASSERT_TRUE(createFolders(installDir()));
    testing::writeAll(installedExe(), "already installed");
    std::string sameFileOtherCase = installedExe();
    for (char& c : sameFileOtherCase) c = char(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(installSelf(holdImageFile(sameFileOtherCase), {}, [] {}));
    EXPECT_EQ(testing::readAll(installedExe()), "already installed");
    EXPECT_EQ(testing::readAll(logoPath()), asset(assetLogo));
    EXPECT_TRUE(fileStatus(shortcuts_.onDesktop()));
}

TEST_F(InstallSelf, LockedDestinationGivesUpAfterEightAttempts) {
    ASSERT_TRUE(createFolders(installDir()));
    testing::writeAll(installedExe(), "old");
    HANDLE lock = CreateFileW(widen(installedExe()).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    int pauses = 0;
    auto installed = installSelf(holdImageFile(dir_ / "setup.exe"), {}, [&] { ++pauses; });
    CloseHandle(lock);
    ASSERT_FALSE(installed);
    EXPECT_EQ(pauses, 8);
    // Each attempt wrote a whole copy beside it; none could take the held launcher's place.
    const std::string& text = installed.error().text;
    EXPECT_EQ(text.rfind("copia launcher: rename " + installedExe() + ".new " + installedExe() + ": ", 0), 0u) << text;
    ASSERT_TRUE(installed.error().cause);
    EXPECT_EQ(testing::readAll(installedExe()), "old");
    EXPECT_FALSE(fileStatus(installedExe() + ".new"));
    EXPECT_FALSE(fileStatus(iconPath()));
}

TEST_F(InstallSelf, DestinationFreedBeforeTheThirdAttempt) {
    ASSERT_TRUE(createFolders(installDir()));
    testing::writeAll(installedExe(), "old");
    HANDLE lock = CreateFileW(widen(installedExe()).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    int pauses = 0;
    ASSERT_TRUE(installSelf(holdImageFile(dir_ / "setup.exe"), {}, [&] {
        if (++pauses == 2) CloseHandle(lock);
    }));
    EXPECT_EQ(pauses, 2);
    EXPECT_EQ(testing::readAll(installedExe()), "launcher bytes");
}

TEST_F(InstallSelf, RealPausesBetweenAttempts) {
    ASSERT_TRUE(createFolders(installDir()));
    testing::writeAll(installedExe(), "old");
    HANDLE lock = CreateFileW(widen(installedExe()).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    auto started = std::chrono::steady_clock::now();
    auto installed = installSelf(openOwnImage()); // the running test program as the launcher to install
    CloseHandle(lock);
    ASSERT_FALSE(installed);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(8 * 350 - 50));
}

TEST_F(InstallSelf, FailingShortcutCreationFailsTheInstallAndAbandonsTheWorkAlongside) {
    // An old shortcut held open without sharing cannot be replaced.
    testing::writeAll(shortcuts_.onDesktop(), "old");
    HANDLE held =
        CreateFileW(widen(shortcuts_.onDesktop()).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    bool abandoned = false;
    auto installed = installSelf(holdImageFile(dir_ / "setup.exe"), downloadForAMinute(abandoned), [] {});
    CloseHandle(held);
    EXPECT_TRUE(abandoned);
    ASSERT_FALSE(installed);
    const std::string& text = installed.error().text;
    EXPECT_EQ(text.rfind("creazione icona KALMERA: ", 0), 0u) << text;
    EXPECT_TRUE(text.ends_with(" (" + shortcuts_.onDesktop() + ")")) << text;
    EXPECT_EQ(testing::readAll(installedExe()), "launcher bytes");
    EXPECT_TRUE(fileStatus(iconPath()));
    EXPECT_TRUE(fileStatus(logoPath()));
}

TEST_F(InstallSelf, OwnPathFailureIsReturnedBeforeAnythingIsDone) {
    bool ranAlongside = false;
    auto installed = installSelf(
        Expected<OwnImage>(std::unexpected(Error{"no own path", nullptr})),
        [&](std::stop_token) { ranAlongside = true; }, [] {});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().text, "no own path");
    EXPECT_TRUE(doubles_.runs().empty());
    EXPECT_FALSE(ranAlongside);
    EXPECT_FALSE(fileStatus(installDir()));
}

} // namespace
} // namespace kalmera
