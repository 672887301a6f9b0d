#pragma once

#include "base/error.h"

#include <string>
#include <string_view>

namespace kalmera {

// What a Windows shortcut (.lnk) holds of the launcher's: no arguments, hot key or window style.
struct ShellLink {
    std::string target;
    std::string workingFolder;
    std::string icon;
    int iconIndex = 0;
    std::string description;
};

// Writes `link` to the .lnk file at `path` through the shell's own IShellLinkW, in this process.
Status saveShellLink(std::string_view path, const ShellLink& link);

} // namespace kalmera
