#include "core/layout.h"
#include "platform/files.h"
#include "platform/text.h"
#include "setup/uninstall.h"
#include "setup/uninstall_entry.h"
#include "support.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

namespace kalmera {
namespace {

using testing::DoublesOnPath;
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
        CopyFileW(widen(testing::doublesFolder() + "\\taskkill.exe").c_str(), widen(dir_ / "kalmera.exe").c_str(), FALSE);
    }
    ~Installed() override { (void)removeUninstallEntry(); }

    UninstallSystem system(bool admin, bool confirm = true) {
        return {.isAdmin = [admin] { return admin; },
                .message = [this](std::string_view text, unsigned flags) { shown_.emplace_back(text, flags); },
                .confirm = [this, confirm](std::string_view text) {
                    asked_.emplace_back(text);
                    return confirm;
                },
                .ownPath = dir_ / "kalmera.exe"};
    }
    bool everythingInPlace() {
        return fileStatus(installedExe()) && fileStatus(iconPath()) && fileStatus(logoPath()) && fileStatus(managedRustDesk());
    }

    TempDir dir_;
    ScopedEnv pf_{"ProgramFiles", dir_ / "pf"};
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

TEST_F(Installed, WithoutRightsItAsksForElevationPassingItsArgumentsOn) {
    uninstallMode({"--uninstall", "--quiet"}, system(false));
    EXPECT_TRUE(shown_.empty());
    auto runs = doubles_.awaitRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{"--uninstall", "--quiet", "--elevated"}));
    EXPECT_TRUE(everythingInPlace());
}

TEST_F(Installed, ElevatedRunStillWithoutRightsShowsTheErrorInsteadOfAskingAgain) {
    uninstallMode({"--uninstall", "--elevated"}, system(false));
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].second, 16u);
    EXPECT_EQ(shown_[0].first.rfind("impossibile richiedere i privilegi amministratore: ", 0), 0u);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(doubles_.runs().empty());
    EXPECT_TRUE(everythingInPlace());
}

TEST_F(Installed, NoToTheQuestionChangesNothing) {
    ASSERT_TRUE(writeUninstallEntry());
    uninstallMode({"--uninstall"}, system(true, false));
    ASSERT_EQ(asked_, std::vector<std::string>{"Vuoi rimuovere KALMERA Assistenza Remota da questo computer?"});
    EXPECT_TRUE(shown_.empty());
    EXPECT_TRUE(everythingInPlace());
    EXPECT_TRUE(entryText("DisplayName"));
    EXPECT_TRUE(doubles_.runs().empty());
}

TEST_F(Installed, RemovalTakesFilesEntryShortcutsAndThenTheFolder) {
    ASSERT_TRUE(writeUninstallEntry());
    uninstallMode({"--uninstall"}, system(true, true));
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0], std::pair(std::string("KALMERA Assistenza Remota è stato rimosso."), 64u));
    EXPECT_FALSE(fileStatus(iconPath()));
    EXPECT_FALSE(fileStatus(logoPath()));
    EXPECT_FALSE(fileStatus(managedRustDesk()));
    EXPECT_FALSE(entryText("DisplayName"));
    auto runs = doubles_.runs();
    ASSERT_GE(runs.size(), 2u);
    EXPECT_EQ(runs[0].program, "TASKKILL");
    EXPECT_EQ(runs[1].program, "POWERSHELL");
    EXPECT_NE(runs[1].args[3].find("KALMERA*Assistenza*Remota"), std::string::npos);
    // What is left (here nothing runs from it) goes by a process that outlives this one.
    for (int i = 0; i < 100 && fileStatus(installDir()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fileStatus(installDir()));

    shown_.clear();
    uninstallMode({"--uninstall", "--quiet"}, system(true, false));
    EXPECT_TRUE(shown_.empty());
    EXPECT_TRUE(asked_.size() == 1u); // --quiet asks nothing
}

} // namespace
} // namespace kalmera
