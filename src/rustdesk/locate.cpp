/*
 * Builds an ordered list of places and returns the first that passes isProgramFile, so the order
 * of insertion decides which copy wins: managed copy, search path, then installation folders. The
 * unpacked program's path is worked out separately, is not one of those candidates and is returned
 * without a test that the file exists.
 */
#include "rustdesk/locate.h"

#include "core/layout.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/paths.h"
#include "platform/pathsearch.h"

#include <vector>

namespace kalmera {

std::string findExistingRustDesk() {
    const std::string programFiles = environmentVariable("ProgramFiles");
    const std::string programFilesX86 = environmentVariable("ProgramFiles(x86)");
    const std::string localAppData = environmentVariable("LOCALAPPDATA");

    std::vector<std::string> candidates = {managedRustDesk()};
    if (auto onPath = findProgram("rustdesk.exe")) candidates.push_back(*onPath);
    // Without a base folder there is no full path to try, so an empty variable drops its two
    // candidates.
    if (!programFiles.empty()) {
        candidates.push_back(joinPath({programFiles, "RustDesk", "RustDesk.exe"}));
        candidates.push_back(joinPath({programFiles, "RustDesk", "rustdesk.exe"}));
    }
    if (!programFilesX86.empty()) {
        candidates.push_back(joinPath({programFilesX86, "RustDesk", "RustDesk.exe"}));
        candidates.push_back(joinPath({programFilesX86, "RustDesk", "rustdesk.exe"}));
    }
    if (!localAppData.empty()) {
        candidates.push_back(joinPath({localAppData, "Programs", "RustDesk", "RustDesk.exe"}));
        candidates.push_back(joinPath({localAppData, "Programs", "RustDesk", "rustdesk.exe"}));
    }

    for (const auto& candidate : candidates)
        if (isProgramFile(candidate)) return candidate;
    return {};
}

std::string remoteBinary() {
    std::string managed = managedRustDesk();
    if (isProgramFile(managed)) return managed;
    return findExistingRustDesk();
}

std::string unpackedRustDesk() {
    const std::string localAppData = localAppDataFolder();
    // An empty result means the folder is unknown; runningRustDesk then looks for the given
    // executable alone.
    if (localAppData.empty()) return {};
    return joinPath({localAppData, "rustdesk", "rustdesk.exe"});
}

} // namespace kalmera
