#include "shell/shortcuts.h"

#include "core/test_seams.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "shell/all_users_shortcuts.h"

#include <chrono>
#include <string_view>
#include <system_error>

namespace kalmera {

namespace {

// Only what a shortcut can be goes: .lnk and .url files on the desktops, and in the Start-menu
// Programs folders those and program groups. A user's "Note RustDesk.docx" or a downloaded
// installer on the desktop stays (Remove-Item bypasses the recycle bin). Nothing that is a link
// (a junction, a symbolic link: attribute 1024) is deleted or entered, and a program group is
// emptied of its shortcuts one by one and removed only when nothing else is left in it: Windows
// PowerShell's Remove-Item -Recurse deletes what a junction points to.
constexpr std::string_view removalScriptTemplate =
    "$ErrorActionPreference='SilentlyContinue';$menus=@(%MENUS%);$dirs=@(%DESKTOPS%)+$menus;"
    "$link={param($i) -not $i.PSIsContainer -and -not ($i.Attributes -band 1024) -and ($i.Extension -eq '.lnk' -or "
    "$i.Extension -eq '.url')};foreach($d in $dirs){if($d -and (Test-Path -LiteralPath $d)){Get-ChildItem "
    "-LiteralPath $d -Force|Where-Object{(%NAMES%) -and -not ($_.Attributes -band 1024)}|ForEach-Object{if(& $link "
    "$_){Remove-Item -LiteralPath $_.FullName -Force}elseif($_.PSIsContainer -and $menus -contains $d){$g=$_.FullName;"
    "Get-ChildItem -LiteralPath $g -Force|Where-Object{& $link $_}|ForEach-Object{Remove-Item -LiteralPath "
    "$_.FullName -Force};if(-not (Get-ChildItem -LiteralPath $g -Force)){Remove-Item -LiteralPath $g -Force}}}}}";

std::string folderList(std::initializer_list<std::string_view> names) {
    std::string list;
    for (std::string_view name : names) {
        if (!list.empty()) list += ",";
        list += "[Environment]::GetFolderPath('" + std::string(name) + "')";
    }
    return list;
}

std::string replaced(std::string text, std::string_view marker, std::string_view value) {
    text.replace(text.find(marker), marker.size(), value);
    return text;
}

// The removal script for `folders` and `names`.
std::string removalScript(ShortcutFolders folders, ShortcutNames names) {
    std::string menus, desktops;
    switch (folders) {
    case ShortcutFolders::AllUsers:
        menus = folderList({"CommonPrograms"});
        desktops = folderList({"CommonDesktopDirectory"});
        break;
    case ShortcutFolders::ThisUser:
        menus = folderList({"Programs"});
        desktops = folderList({"DesktopDirectory"});
        break;
    case ShortcutFolders::Both:
        menus = folderList({"CommonPrograms", "Programs"});
        desktops = folderList({"CommonDesktopDirectory", "DesktopDirectory"});
        break;
    }
    std::string filter;
    if (names.rustDesk) filter = "$_.Name -like '*RustDesk*'";
    if (names.launcher)
        filter += std::string(filter.empty() ? "" : " -or ") + "$_.Name -like 'KALMERA*Assistenza*Remota*'";
    return replaced(replaced(replaced(std::string(removalScriptTemplate), "%MENUS%", menus), "%DESKTOPS%", desktops),
                    "%NAMES%", filter);
}

std::vector<std::string> powerShellArguments(std::string_view script) {
    return {"-NoProfile", "-NonInteractive", "-Command", std::string(script)};
}

// A hung PowerShell (a scan, a broken COM object, a policy prompt) must not hold a setup or a
// connect for ever; shortcut work takes seconds.
std::chrono::seconds powerShellLimit() {
    return boundOrTestOverride("KALMERA_TEST_POWERSHELL_SECONDS", std::chrono::minutes(2));
}

void runRemoval(const std::string& script) {
    (void)runChild("powershell.exe", powerShellArguments(script),
                   {.window = Window::Hidden,
                    .output = Output::Discard,
                    .timeLimit = powerShellLimit(),
                    .workingFolder = systemFolder()});
}

} // namespace

void removeRustDeskShortcuts(ShortcutFolders folders) { removeShortcuts(folders, {.rustDesk = true}); }

std::future<void> removeRustDeskShortcutsAlongside(ShortcutFolders folders) {
    try {
        return std::async(std::launch::async, removeRustDeskShortcuts, folders);
    } catch (const std::system_error&) {
        // No thread to be had: the removal runs now instead.
        removeRustDeskShortcuts(folders);
        std::promise<void> done;
        done.set_value();
        return done.get_future();
    }
}

void removeShortcuts(ShortcutFolders folders, ShortcutNames names) {
    if (!names.rustDesk && !names.launcher) return;
    if (folders == ShortcutFolders::AllUsers) return deleteShortcutsIn(allUsersLocations(), names);
    runRemoval(removalScript(folders, names));
}

Status createKalmeraShortcuts() {
    const ShortcutLocations allUsers = allUsersLocations();
    std::vector<std::string> folders = allUsers.desktops;
    folders.insert(folders.end(), allUsers.menus.begin(), allUsers.menus.end());
    return createLauncherShortcutsIn(folders);
}

} // namespace kalmera
