#include "shell/shortcuts.h"

#include "core/layout.h"
#include "core/product.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/winerror.h"

#include <string_view>
#include <system_error>

namespace kalmera {

namespace {

constexpr std::string_view removeRustDeskScript =
    "$ErrorActionPreference='SilentlyContinue';$dirs=@([Environment]::GetFolderPath('CommonDesktopDirectory'),"
    "[Environment]::GetFolderPath('DesktopDirectory'),[Environment]::GetFolderPath('CommonPrograms'),"
    "[Environment]::GetFolderPath('Programs'));foreach($d in $dirs){if($d -and (Test-Path -LiteralPath $d))"
    "{Get-ChildItem -LiteralPath $d -Force -ErrorAction SilentlyContinue|Where-Object{$_.Name -like '*RustDesk*'}"
    "|Remove-Item -Force -Recurse -ErrorAction SilentlyContinue}}";

constexpr std::string_view cleanupAllScript =
    "$ErrorActionPreference='SilentlyContinue';$dirs=@([Environment]::GetFolderPath('CommonDesktopDirectory'),"
    "[Environment]::GetFolderPath('DesktopDirectory'),[Environment]::GetFolderPath('CommonPrograms'),"
    "[Environment]::GetFolderPath('Programs'));foreach($d in $dirs){if($d -and (Test-Path -LiteralPath $d))"
    "{Get-ChildItem -LiteralPath $d -Force -ErrorAction SilentlyContinue|Where-Object{$_.Name -like '*RustDesk*'"
    " -or $_.Name -like 'KALMERA*Assistenza*Remota*'}|Remove-Item -Force -Recurse -ErrorAction SilentlyContinue}}";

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

void runRemoval(std::string_view script) {
    (void)runChild("powershell.exe", powerShellArguments(script), {.window = Window::Hidden, .output = Output::Discard});
}

std::string doubleSingleQuotes(std::string_view text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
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
    const std::string values[] = {doubleSingleQuotes(installedExe()), doubleSingleQuotes(installDir()),
                                  doubleSingleQuotes(iconPath()), doubleSingleQuotes(product::titleWithVersion)};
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
                        {.window = Window::Hidden, .output = Output::Capture});
    std::string failure, output;
    if (!run) {
        failure = run.error().text;
    } else if (run->exitCode != 0) {
        failure = exitStatusError(run->exitCode).text;
        // PowerShell writes to a console pipe in the OEM code page; Italian errors stay legible.
        output = trimUnicodeSpace(oemToUtf8(run->output));
    } else {
        return {};
    }
    return fail("creazione icona KALMERA: " + failure + " (" + output + ")");
}

} // namespace kalmera
