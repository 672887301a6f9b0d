#include "platform/known_folders.h"

#include "platform/text.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace kalmera {

namespace {

std::string knownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::string folder;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path))) folder = narrow(path);
    CoTaskMemFree(path);
    return folder;
}

} // namespace

std::string localAppDataFolder() { return knownFolder(FOLDERID_LocalAppData); }
std::string programFilesFolder() { return knownFolder(FOLDERID_ProgramFiles); }

} // namespace kalmera
