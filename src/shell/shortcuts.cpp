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

// Only what a shortcut can be goes: .lnk and .url files on the desktops, and in the two
// Start-menu Programs folders those and program groups. A user's "Note RustDesk.docx" or a
// downloaded installer on the desktop stays (Remove-Item bypasses the recycle bin).
constexpr std::string_view removeRustDeskScript =
    "$ErrorActionPreference='SilentlyContinue';$menus=@([Environment]::GetFolderPath('CommonPrograms'),"
    "[Environment]::GetFolderPath('Programs'));$dirs=@([Environment]::GetFolderPath('CommonDesktopDirectory'),"
    "[Environment]::GetFolderPath('DesktopDirectory'))+$menus;foreach($d in $dirs){if($d -and (Test-Path -LiteralPath "
    "$d)){Get-ChildItem -LiteralPath $d -Force -ErrorAction SilentlyContinue|Where-Object{$_.Name -like '*RustDesk*' "
    "-and ((-not $_.PSIsContainer -and ($_.Extension -eq '.lnk' -or $_.Extension -eq '.url')) -or ($_.PSIsContainer "
    "-and $menus -contains $d))}|Remove-Item -Force -Recurse -ErrorAction SilentlyContinue}}";

constexpr std::string_view cleanupAllScript =
    "$ErrorActionPreference='SilentlyContinue';$menus=@([Environment]::GetFolderPath('CommonPrograms'),"
    "[Environment]::GetFolderPath('Programs'));$dirs=@([Environment]::GetFolderPath('CommonDesktopDirectory'),"
    "[Environment]::GetFolderPath('DesktopDirectory'))+$menus;foreach($d in $dirs){if($d -and (Test-Path -LiteralPath "
    "$d)){Get-ChildItem -LiteralPath $d -Force -ErrorAction SilentlyContinue|Where-Object{($_.Name -like '*RustDesk*' "
    "-or $_.Name -like 'KALMERA*Assistenza*Remota*') -and ((-not $_.PSIsContainer -and ($_.Extension -eq '.lnk' -or "
    "$_.Extension -eq '.url')) -or ($_.PSIsContainer -and $menus -contains $d))}|Remove-Item -Force -Recurse "
    "-ErrorAction SilentlyContinue}}";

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

void runRemoval(std::string_view script) {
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

void removeRustDeskShortcuts() { runRemoval(removeRustDeskScript); }

std::future<void> removeRustDeskShortcutsAlongside() {
    try {
        return std::async(std::launch::async, removeRustDeskShortcuts);
    } catch (const std::system_error&) {
        // No thread to be had: the removal runs now instead.
        removeRustDeskShortcuts();
        std::promise<void> done;
        done.set_value();
        return done.get_future();
    }
}

void cleanupAllShortcuts() { runRemoval(cleanupAllScript); }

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
