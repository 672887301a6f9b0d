#include "core/layout.h"

#include "core/product.h"
#include "core/test_seams.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/paths.h"

namespace kalmera {

std::string programFilesDir() {
    if (std::string folder = testProgramFiles(); !folder.empty()) return folder;
    std::string folder = programFilesFolder();
    // An empty or relative answer would leave the paths built on it dependent on the current
    // folder, so a fixed absolute one takes its place.
    return isAbsolutePath(folder) ? folder : "C:\\Program Files";
}

std::string installDir() { return joinPath({programFilesDir(), product::word, "Assistenza Remota"}); }
std::string installedExe() { return joinPath({installDir(), "KALMERA_Assistenza_Remota.exe"}); }
std::string managedRustDesk() { return joinPath({installDir(), "rustdesk.exe"}); }
std::string rustDeskReleaseRecord() { return joinPath({installDir(), "rustdesk-release.txt"}); }
std::string iconPath() { return joinPath({installDir(), "KALMERA_Assistenza_Remota.ico"}); }
std::string logoPath() { return joinPath({installDir(), "KALMERA_Assistenza_Remota.png"}); }

bool samePath(std::string_view a, std::string_view b) { return sameAbsolutePath(a, b); }

bool programFilesVariableAgrees() {
    const std::string named = environmentVariable("ProgramFiles");
    return named.empty() || (isAbsolutePath(named) && sameAbsolutePath(named, programFilesDir()));
}

} // namespace kalmera
