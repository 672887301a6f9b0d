#include "core/layout.h"

#include "core/product.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace kalmera {

std::string installDir() {
    std::string programFiles = environmentVariable("ProgramFiles");
    if (programFiles.empty()) programFiles = "C:\\Program Files";
    return joinPath({programFiles, product::word, "Assistenza Remota"});
}

std::string installedExe() { return joinPath({installDir(), "KALMERA_Assistenza_Remota.exe"}); }
std::string managedRustDesk() { return joinPath({installDir(), "rustdesk.exe"}); }
std::string iconPath() { return joinPath({installDir(), "KALMERA_Assistenza_Remota.ico"}); }
std::string logoPath() { return joinPath({installDir(), "KALMERA_Assistenza_Remota.png"}); }

bool installDirUnder(std::string_view programFiles) {
    return !programFiles.empty() && sameAbsolutePath(parentFolder(parentFolder(installDir())), programFiles);
}

bool samePath(std::string_view a, std::string_view b) { return sameAbsolutePath(a, b); }

} // namespace kalmera
