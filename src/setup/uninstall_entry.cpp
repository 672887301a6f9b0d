/*
 * Keeps the launcher's entry among the installed programs of Windows, under one machine-wide
 * registry key that writing and removal share. The size is measured from the install folder as the
 * entry is written, so files added later are not counted.
 */
#include "setup/uninstall_entry.h"

#include "core/layout.h"
#include "core/product.h"
#include "platform/files.h"
#include "platform/registry.h"

namespace kalmera {

Status writeUninstallEntry() {
    // The quotes keep a path with spaces in one piece. The quiet command is this one with its
    // option appended, so "--uninstall" stays the first argument.
    const std::string uninstall = "\"" + installedExe() + "\" --uninstall";
    return writeMachineKey(uninstallKey, {
                                             {"DisplayName", std::string(product::displayName)},
                                             {"DisplayVersion", std::string(product::fullVersion)},
                                             {"Publisher", std::string(product::word)},
                                             {"DisplayIcon", iconPath()},
                                             {"InstallLocation", installDir()},
                                             {"UninstallString", uninstall},
                                             {"QuietUninstallString", uninstall + " --quiet"},
                                             {"NoModify", std::uint32_t(1)},
                                             {"NoRepair", std::uint32_t(1)},
                                             {"EstimatedSize", folderSizeKiB(installDir())},
                                         });
}

Status removeUninstallEntry() { return deleteMachineKey(uninstallKey); }

// Adding 1023 before the division rounds up: 1 byte gives 1, 1025 bytes give 2, an empty folder 0.
std::uint32_t folderSizeKiB(std::string_view folder) { return std::uint32_t((treeSize(folder) + 1023) / 1024); }

} // namespace kalmera
