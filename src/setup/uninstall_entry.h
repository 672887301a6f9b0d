#pragma once

#include "base/error.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kalmera {

// HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\KALMERA Assistenza Remota, without the root.
inline constexpr std::string_view uninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KALMERA Assistenza Remota";

// Lists the launcher in Windows Settings' installed programs, with its removal command.
Status writeUninstallEntry();

// Takes it out of the list again; a missing entry is fine.
Status removeUninstallEntry();

// The files of `folder` and its subfolders, in KiB rounded up, as Settings shows the size.
std::uint32_t folderSizeKiB(std::string_view folder);

} // namespace kalmera
