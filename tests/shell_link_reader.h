// Reads a Windows shortcut back through the shell's own IShellLinkW, as Explorer would.
#pragma once

#include "platform/known_folders.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <windows.h>
#include <objidl.h>
#include <shlobj.h>

#include <optional>
#include <string>

namespace kalmera::testing {

// Loads a saved shortcut through COM and copies its fields out as narrow strings, so a test can
// compare them with what was written. The result is empty if the link object cannot be created or
// the file does not load; a field whose own query fails keeps its default. A separate scope guard
// deletes the launcher's two all-users shortcuts.
struct ReadLink {
    std::string target, arguments, workingFolder, icon, description;
    int iconIndex = -1;
};

inline std::optional<ReadLink> readShellLink(const std::string& path) {
    const HRESULT joined = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::optional<ReadLink> read;
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link))) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
        SUCCEEDED(file->Load(widen(path).c_str(), STGM_READ))) {
        wchar_t text[INFOTIPSIZE];
        ReadLink got;
        // GetPath answers S_FALSE, which SUCCEEDED would accept, when the link has no path; the
        // raw flag keeps environment variables unexpanded.
        if (link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH) == S_OK) got.target = narrow(text);
        if (SUCCEEDED(link->GetArguments(text, INFOTIPSIZE))) got.arguments = narrow(text);
        if (SUCCEEDED(link->GetWorkingDirectory(text, MAX_PATH))) got.workingFolder = narrow(text);
        if (SUCCEEDED(link->GetDescription(text, INFOTIPSIZE))) got.description = narrow(text);
        if (SUCCEEDED(link->GetIconLocation(text, MAX_PATH, &got.iconIndex))) got.icon = narrow(text);
        read = got;
    }
    // Both interfaces go before CoUninitialize, which may unload the code behind them.
    if (file) file->Release();
    if (link) link->Release();
    // S_FALSE, COM already initialized on this thread, also needs this balancing call; a failed
    // initialization must not get one.
    if (SUCCEEDED(joined)) CoUninitialize();
    return read;
}

// The launcher's shortcut in Windows' own all-users folders, deleted when the scope ends: the
// prefix's desktop is every test's.
class AllUsersLauncherShortcuts {
public:
    // Clearing first keeps a shortcut left by an interrupted run from passing for a new one.
    AllUsersLauncherShortcuts() { clear(); }
    ~AllUsersLauncherShortcuts() { clear(); }
    static std::string onDesktop() { return joinPath({commonDesktopFolder(), "KALMERA Assistenza Remota.lnk"}); }
    static std::string inMenu() { return joinPath({commonProgramsFolder(), "KALMERA Assistenza Remota.lnk"}); }

private:
    static void clear() {
        // Results are ignored because a missing shortcut is a normal case.
        DeleteFileW(widen(onDesktop()).c_str());
        DeleteFileW(widen(inMenu()).c_str());
    }
};

} // namespace kalmera::testing
