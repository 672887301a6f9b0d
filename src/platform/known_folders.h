#pragma once

#include <string>

namespace kalmera {

// The folders Windows keeps for this user and this machine, asked of Windows rather than read
// from variables the user can set. Empty when Windows cannot say.

// The user's local application data, from the user's own registry: for runs as the user only;
// an elevated run takes no folder of the user's.
std::string localAppDataFolder();
std::string roamingAppDataFolder();
// Program Files, from the machine's registry (ProgramFilesDir, administrators only), else the
// known folder.
std::string programFilesFolder();
std::string programDataFolder();
std::string commonDesktopFolder();
std::string commonProgramsFolder();

// System32, where Windows' own programs are and work.
std::string systemFolder();

} // namespace kalmera
