#pragma once

#include <string>
#include <string_view>

namespace kalmera {

// Each recomputed on every call from the ProgramFiles variable; nothing is cached.
std::string installDir();
std::string installedExe();
std::string managedRustDesk();
std::string iconPath();
std::string logoPath();

// True when both name the same path once made absolute and cleaned, ignoring letter case.
bool samePath(std::string_view a, std::string_view b);

// The install folder lies where `programFiles` says, the Program Files folder as Windows
// names it: the install folder itself comes from a variable the user can set.
bool installDirUnder(std::string_view programFiles);

} // namespace kalmera
