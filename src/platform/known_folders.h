#pragma once

#include <string>

namespace kalmera {

// The folders Windows keeps for this user and this machine, asked of the shell rather than
// read from variables the user can set. Empty when Windows cannot say.
std::string localAppDataFolder();
std::string roamingAppDataFolder();
std::string programFilesFolder();
std::string programDataFolder();
std::string commonDesktopFolder();
std::string commonProgramsFolder();

// System32, where Windows' own programs are and work.
std::string systemFolder();

} // namespace kalmera
