#include "core/assets.h"
#include "core/layout.h"
#include "platform/files.h"
#include "platform/process.h"
#include "setup/install.h"
#include "shell/shortcuts.h"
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
const std::string allUsersCleanupScript =
    removalScript(folder("CommonPrograms"), folder("CommonDesktopDirectory"), allNames);
const std::string thisUserCleanupScript = removalScript(folder("Programs"), folder("DesktopDirectory"), allNames);
const std::string allUsersRemoveScript =
    removalScript(folder("CommonPrograms"), folder("CommonDesktopDirectory"), rustDeskNames);

std::string createScript(const std::string& exe, const std::string& dir, const std::string& icon) {
    return "$ErrorActionPreference='Stop';$w=New-Object -ComObject "
           "WScript.Shell;$targets=@([Environment]::GetFolderPath('CommonDesktopDirectory'),[Environment]::"
           "GetFolderPath('CommonPrograms'));foreach($d in $targets){if($d){New-Item -ItemType Directory -Path $d "
           "-Force|Out-Null;$p=Join-Path $d 'KALMERA Assistenza Remota.lnk';if(Test-Path $p){Remove-Item $p "
           "-Force};$s=$w.CreateShortcut($p);$s.TargetPath='" +
           exe + "';$s.WorkingDirectory='" + dir + "';$s.IconLocation='" + icon +
           ",0';$s.Description='KALMERA Assistenza Remota 1.2';$s.Save()}}";
}

void expectPowerShell(const testing::DoubleRun& run, const std::string& script) {
    EXPECT_EQ(run.program, "POWERSHELL");
    ASSERT_EQ(run.args.size(), 4u);
    EXPECT_EQ(run.args[0], "-NoProfile");
    EXPECT_EQ(run.args[1], "-NonInteractive");
    EXPECT_EQ(run.args[2], "-Command");
    EXPECT_EQ(run.args[3], script);
    EXPECT_TRUE(run.flags & STARTF_USESHOWWINDOW);
    EXPECT_EQ(run.show, unsigned(SW_HIDE));
}

TEST(Shortcuts, EachOperationRunsItsScriptHidden) {
    ScopedEnv pf("ProgramFiles", "C:\\Program Files");
    DoublesOnPath doubles;
    removeRustDeskShortcuts();
    removeRustDeskShortcuts(ShortcutFolders::AllUsers);
    cleanupAllShortcuts(ShortcutFolders::AllUsers);
    cleanupAllShortcuts(ShortcutFolders::ThisUser);
    ASSERT_TRUE(createKalmeraShortcuts());
    auto runs = doubles.runs();
    ASSERT_EQ(runs.size(), 5u);
    expectPowerShell(runs[0], removeScript);
    expectPowerShell(runs[1], allUsersRemoveScript);
    expectPowerShell(runs[2], allUsersCleanupScript);
    expectPowerShell(runs[3], thisUserCleanupScript);
    const std::string dir = "C:\\Program Files\\KALMERA\\Assistenza Remota";
    expectPowerShell(
        runs[4], createScript(dir + "\\KALMERA_Assistenza_Remota.exe", dir, dir + "\\KALMERA_Assistenza_Remota.ico"));
}

TEST(Shortcuts, EveryQuoteThatEndsAPowerShellStringIsDoubled) {
    // U+2018 to U+201B end a single-quoted string as the apostrophe does: undoubled, the path
    // would close the string and run the rest as code in the elevated PowerShell.
    const std::pair<std::string, std::string> cases[] = {
        {"D:\\Prog'rams", "D:\\Prog''rams"},
        {"D:\\Prog\u2019rams", "D:\\Prog\u2019\u2019rams"},
        {"D:\\\u2018a\u201Ab\u201Bc'", "D:\\\u2018\u2018a\u201A\u201Ab\u201B\u201Bc''"},
        {"D:\\\u2019;calc;\u2019", "D:\\\u2019\u2019;calc;\u2019\u2019"},
    };
    for (const auto& [programFiles, quoted] : cases) {
        ScopedEnv pf("ProgramFiles", programFiles);
        const std::string dir = quoted + "\\KALMERA\\Assistenza Remota";
        EXPECT_EQ(shortcutCreationScript(),
                  createScript(dir + "\\KALMERA_Assistenza_Remota.exe", dir, dir + "\\KALMERA_Assistenza_Remota.ico"))
            << programFiles;
    }
}

TEST(Shortcuts, FailingScriptGivesExitStatusAndTrimmedOutput) {
    DoublesOnPath doubles;
    ScopedEnv err("KALMERA_DOUBLE_POWERSHELL_STDERR", "\r\nNew-Item : Access denied.\r\n  ");
    ScopedEnv out("KALMERA_DOUBLE_POWERSHELL_STDOUT", "  partial ");
    ScopedEnv code("KALMERA_DOUBLE_POWERSHELL_EXIT", "1");
    auto created = createKalmeraShortcuts();
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().text, "creazione icona KALMERA: exit status 1 (partial \r\nNew-Item : Access denied.)");
}

// A PowerShell that never ends (a scan, a broken COM object, a policy prompt) is ended at the
// time limit, two minutes in a real run; nothing it started stays behind.
TEST(Shortcuts, AHungPowerShellIsEndedAtItsTimeLimit) {
    DoublesOnPath doubles;
    ScopedEnv limit("KALMERA_TEST_POWERSHELL_SECONDS", "2");
    ScopedEnv hang("KALMERA_DOUBLE_POWERSHELL_SLEEP_MS", "600000");
    auto created = createKalmeraShortcuts();
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().text, "creazione icona KALMERA: PowerShell non ha terminato entro 2 minuti ()");
    removeRustDeskShortcuts();
    auto runs = doubles.runs();
    ASSERT_EQ(runs.size(), 2u);
    for (const auto& run : runs) EXPECT_FALSE(testing::isRunning(run.pid));
}

TEST(Shortcuts, MissingPowerShell) {
    ScopedEnv path("PATH", "C:\\nowhere");
    removeRustDeskShortcuts(); // silent
    cleanupAllShortcuts(ShortcutFolders::AllUsers);
    auto created = createKalmeraShortcuts();
    ASSERT_FALSE(created);
    const std::string& text = created.error().text;
    EXPECT_EQ(text.rfind("creazione icona KALMERA: ", 0), 0u) << text;
    EXPECT_NE(text.find("powershell.exe"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 3), " ()") << text;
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
    ScopedEnv pf("ProgramFiles", dir / "pf");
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

TEST(CopyFile, CopiesEveryByteOverAnExistingFile) {
    TempDir dir;
    std::string content(700000, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7);
    testing::writeAll(dir / "src.exe", content);
    testing::writeAll(dir / "deep\\dst.exe", std::string(900000, 'o'));
    ASSERT_TRUE(copyFile(dir / "src.exe", dir / "new\\folder\\dst.exe"));
    EXPECT_EQ(testing::readAll(dir / "new\\folder\\dst.exe"), content);
    CreateDirectoryW(widen(dir / "deep").c_str(), nullptr);
    testing::writeAll(dir / "deep\\dst.exe", std::string(900000, 'o'));
    ASSERT_TRUE(copyFile(dir / "src.exe", dir / "deep\\dst.exe"));
    EXPECT_EQ(testing::readAll(dir / "deep\\dst.exe"), content);
    EXPECT_FALSE(fileStatus(dir / "deep\\dst.exe.new"));
    EXPECT_FALSE(fileStatus(dir / "new\\folder\\dst.exe.new"));
}

TEST(CopyFile, UnopenableSourceTouchesNothing) {
    TempDir dir;
    testing::writeAll(dir / "dst.exe", "keep me");
    auto copied = copyFile(dir / "missing.exe", dir / "dst.exe");
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().text.rfind("open " + (dir / "missing.exe") + ": ", 0), 0u) << copied.error().text;
    EXPECT_EQ(testing::readAll(dir / "dst.exe"), "keep me");
    EXPECT_FALSE(fileStatus(dir / "dst.exe.new"));
    EXPECT_FALSE(copyFile(dir / "missing.exe", dir / "absent\\dst.exe"));
    EXPECT_FALSE(fileStatus(dir / "absent"));
}

class InstallSelf : public ::testing::Test {
protected:
    InstallSelf() : pf_("ProgramFiles", dir_ / "pf") { testing::writeAll(dir_ / "setup.exe", "launcher bytes"); }
    std::string asset(std::string_view name) {
        auto bytes = readAsset(name);
        return std::string(bytes->data(), bytes->size());
    }
    TempDir dir_;
    ScopedEnv pf_;
    DoublesOnPath doubles_;
};

TEST_F(InstallSelf, InstallsLauncherIconLogoAndShortcuts) {
    int pauses = 0;
    ASSERT_TRUE(installSelf(dir_ / "setup.exe", {}, [&] { ++pauses; }));
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(testing::readAll(installedExe()), "launcher bytes");
    EXPECT_EQ(testing::readAll(iconPath()), asset(assetIcon));
    EXPECT_EQ(testing::readAll(logoPath()), asset(assetLogo));
    // The clean-up deletes RustDesk's shortcuts too: no removal of its own before the creation.
    // Only the all-users folders: the user's own are the user's run's.
    auto runs = doubles_.runs();
    ASSERT_EQ(runs.size(), 2u);
    expectPowerShell(runs[0], allUsersCleanupScript);
    expectPowerShell(runs[1], shortcutCreationScript());
}

// The work beside (the download) starts as soon as the install folder is there: before PowerShell
// starts, and whatever the launcher's files are doing; both are waited for.
TEST_F(InstallSelf, WorkAlongsideStartsAtOnceAndRunsWhileTheShortcutsAreReplaced) {
    ScopedEnv slow("KALMERA_DOUBLE_POWERSHELL_START_DELAY_MS", "1500");
    size_t runsSeen = 99;
    bool folderThere = false, filesInPlaceAtTheEnd = false;
    ASSERT_TRUE(installSelf(
        dir_ / "setup.exe",
        [&](std::stop_token abandon) {
            runsSeen = doubles_.runs().size();
            folderThere = bool(fileStatus(installDir()));
            // A download that lasts until the launcher's files are in place.
            for (int i = 0; i < 100 && !(fileStatus(installedExe()) && fileStatus(logoPath())); ++i) Sleep(50);
            filesInPlaceAtTheEnd = fileStatus(installedExe()) && fileStatus(iconPath()) && fileStatus(logoPath());
            EXPECT_FALSE(abandon.stop_requested());
        },
        [] {}));
    EXPECT_EQ(runsSeen, 0u); // neither PowerShell run had begun
    EXPECT_TRUE(folderThere);
    EXPECT_TRUE(filesInPlaceAtTheEnd); // the rest went on beside it
    EXPECT_EQ(doubles_.runs().size(), 2u); // and both were waited for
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
    auto installed = installSelf(dir_ / "setup.exe", downloadForAMinute(abandoned), [] {});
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
    ASSERT_TRUE(installSelf(sameFileOtherCase, {}, [] {}));
    EXPECT_EQ(testing::readAll(installedExe()), "already installed");
    EXPECT_EQ(testing::readAll(logoPath()), asset(assetLogo));
    EXPECT_EQ(doubles_.runs().size(), 2u);
}

TEST_F(InstallSelf, LockedDestinationGivesUpAfterEightAttempts) {
    ASSERT_TRUE(createFolders(installDir()));
    testing::writeAll(installedExe(), "old");
    HANDLE lock = CreateFileW(widen(installedExe()).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    int pauses = 0;
    auto installed = installSelf(dir_ / "setup.exe", {}, [&] { ++pauses; });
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
    ASSERT_TRUE(installSelf(dir_ / "setup.exe", {}, [&] {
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
    auto installed = installSelf(ownExecutablePath()); // the running test program as the launcher to install
    CloseHandle(lock);
    ASSERT_FALSE(installed);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(8 * 350 - 50));
}

TEST_F(InstallSelf, FailingShortcutCreationFailsTheInstallAndAbandonsTheWorkAlongside) {
    ScopedEnv code("KALMERA_DOUBLE_POWERSHELL_EXIT", "1");
    ScopedEnv err("KALMERA_DOUBLE_POWERSHELL_STDERR", "denied");
    bool abandoned = false;
    auto installed = installSelf(dir_ / "setup.exe", downloadForAMinute(abandoned), [] {});
    EXPECT_TRUE(abandoned);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().text, "creazione icona KALMERA: exit status 1 (denied)");
    EXPECT_EQ(testing::readAll(installedExe()), "launcher bytes");
    EXPECT_TRUE(fileStatus(iconPath()));
    EXPECT_TRUE(fileStatus(logoPath()));
}

TEST_F(InstallSelf, OwnPathFailureIsReturnedBeforeAnythingIsDone) {
    bool ranAlongside = false;
    auto installed = installSelf(
        std::unexpected(Error{"no own path", nullptr}), [&](std::stop_token) { ranAlongside = true; }, [] {});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().text, "no own path");
    EXPECT_TRUE(doubles_.runs().empty());
    EXPECT_FALSE(ranAlongside);
    EXPECT_FALSE(fileStatus(installDir()));
}

} // namespace
} // namespace kalmera
