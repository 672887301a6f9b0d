#include "shell/shortcuts.h"

#include "base/utf8.h"
#include "core/layout.h"
#include "core/product.h"
#include "core/test_seams.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/winerror.h"

#include <algorithm>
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

// The removal script for `folders`; with `launcherToo` the launcher's own shortcuts, new or old, go as well.
std::string removalScript(ShortcutFolders folders, bool launcherToo) {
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
    const std::string names = launcherToo ? "$_.Name -like '*RustDesk*' -or $_.Name -like 'KALMERA*Assistenza*Remota*'"
                                          : "$_.Name -like '*RustDesk*'";
    return replaced(replaced(replaced(std::string(removalScriptTemplate), "%MENUS%", menus), "%DESKTOPS%", desktops),
                    "%NAMES%", names);
}

// Four "%s": the installed launcher, the install folder, the installed icon, the description.
constexpr std::string_view createScriptTemplate =
    "$ErrorActionPreference='Stop';$w=New-Object -ComObject WScript.Shell;$targets=@([Environment]::GetFolderPath("
    "'CommonDesktopDirectory'),[Environment]::GetFolderPath('CommonPrograms'));foreach($d in $targets){if($d){"
    "New-Item -ItemType Directory -Path $d -Force|Out-Null;$p=Join-Path $d 'KALMERA Assistenza Remota.lnk';"
    "if(Test-Path $p){Remove-Item $p -Force};$s=$w.CreateShortcut($p);$s.TargetPath='%s';$s.WorkingDirectory='%s';"
    "$s.IconLocation='%s,0';$s.Description='%s';$s.Save()}}";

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
                   {.window = Window::Hidden, .output = Output::Discard, .timeLimit = powerShellLimit()});
}

// PowerShell ends a single-quoted string at the ASCII apostrophe and at U+2018 to U+201B
// alike; each is doubled, so a path can never close the string.
std::string quoteForPowerShell(std::string_view text) {
    constexpr std::string_view curly[] = {"\u2018", "\u2019", "\u201A", "\u201B"};
    std::string out;
    for (size_t at = 0; at < text.size();) {
        if (text[at] == '\'') {
            out += "''";
            ++at;
            continue;
        }
        auto quote = std::find_if(std::begin(curly), std::end(curly),
                                  [&](std::string_view q) { return text.substr(at).starts_with(q); });
        if (quote != std::end(curly)) {
            out.append(*quote).append(*quote);
            at += quote->size();
            continue;
        }
        out += text[at++];
    }
    return out;
}

} // namespace

void removeRustDeskShortcuts(ShortcutFolders folders) { runRemoval(removalScript(folders, false)); }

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

void cleanupAllShortcuts(ShortcutFolders folders) { runRemoval(removalScript(folders, true)); }

std::string shortcutCreationScript() {
    const std::string values[] = {quoteForPowerShell(installedExe()), quoteForPowerShell(installDir()),
                                  quoteForPowerShell(iconPath()), quoteForPowerShell(product::titleWithVersion)};
    std::string script;
    size_t next = 0;
    for (const auto& value : values) {
        size_t at = createScriptTemplate.find("%s", next);
        script.append(createScriptTemplate.substr(next, at - next));
        script += value;
        next = at + 2;
    }
    script.append(createScriptTemplate.substr(next));
    return script;
}

Status createKalmeraShortcuts() {
    auto run = runChild("powershell.exe", powerShellArguments(shortcutCreationScript()),
                        {.window = Window::Hidden, .output = Output::Capture, .timeLimit = powerShellLimit()});
    std::string failure, output;
    if (!run) {
        failure = run.error().text;
    } else if (!run->exitCode) {
        failure = "PowerShell non ha terminato entro 2 minuti";
    } else if (*run->exitCode != 0) {
        failure = exitStatusError(*run->exitCode).text;
        // PowerShell writes to a console pipe in the OEM code page; Italian errors stay legible.
        output = trimUnicodeSpace(oemToUtf8(run->output));
    } else {
        return {};
    }
    return fail("creazione icona KALMERA: " + failure + " (" + output + ")");
}

} // namespace kalmera
