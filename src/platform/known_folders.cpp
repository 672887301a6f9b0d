#include "platform/known_folders.h"

#include "platform/files.h"
#include "platform/ole32_functions.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/systemdll.h"
#include "platform/text.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace kalmera {

namespace {

// Bound at the first question: the shell and COM's allocator (and what they bring: shcore,
// shlwapi, combase) are not loaded on the page's start, which asks the registry instead.
LazyDll shell32{L"shell32.dll"};
LazyFunction<decltype(::SHGetKnownFolderPath)> getKnownFolderPath{shell32, "SHGetKnownFolderPath"};

std::string knownFolder(REFKNOWNFOLDERID id) {
    auto get = getKnownFolderPath.get();
    auto release = ole32::taskMemFree.get();
    // Both are required up front: without the release function the returned path could not be
    // freed.
    if (!get || !release) return {};
    PWSTR path = nullptr;
    std::string folder;
    // With this flag the shell does not check that the folder exists, so callers may get a path
    // that is not there yet.
    if (SUCCEEDED(get(id, KF_FLAG_DONT_VERIFY, nullptr, &path))) folder = narrow(path);
    // Needed after a failure too; a null path is accepted.
    release(path);
    return folder;
}

} // namespace

// The value behind the user's known folder, read where the shell reads it, expanded with this
// user's own variables; the variable itself only where the value is missing.
std::string localAppDataFolder() {
    if (auto value =
            userValue("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", "Local AppData");
        value && isAbsolutePath(*value))
        return *value;
    return environmentVariable("LOCALAPPDATA");
}

std::string roamingAppDataFolder() { return knownFolder(FOLDERID_RoamingAppData); }
// Where the known folder itself reads it, which only administrators can write. A value that would
// need expanding would take the caller's environment, which an elevated run shares with the user:
// the known folder answers then.
std::string programFilesFolder() {
    if (auto value = machineValue("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir");
        value && value->find('%') == std::string::npos && isAbsolutePath(*value))
        return *value;
    return knownFolder(FOLDERID_ProgramFiles);
}

std::string programDataFolder() { return knownFolder(FOLDERID_ProgramData); }
std::string commonDesktopFolder() { return knownFolder(FOLDERID_PublicDesktop); }
std::string commonProgramsFolder() { return knownFolder(FOLDERID_CommonPrograms); }

std::string systemFolder() {
    wchar_t folder[MAX_PATH];
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    // When the buffer is too small, n is the size required, not a length.
    return n > 0 && n < MAX_PATH ? narrow({folder, n}) : std::string();
}

} // namespace kalmera
