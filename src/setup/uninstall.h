#pragma once

#include "base/error.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kalmera {

// What the removal asks of Windows; tests supply their own.
struct UninstallSystem {
    std::function<bool()> isAdmin;
    std::function<void(std::string_view text, unsigned flags)> message;
    std::function<bool(std::string_view question)> confirm;
    Expected<std::string> ownPath;
    // The machine's Program Files folder as Windows names it, never from a variable.
    std::function<std::string()> programFiles;
};

// "--uninstall" as the first argument, from any location: removes the launcher, its files,
// its shortcuts, its managed RustDesk copy and its entry in Windows Settings. RustDesk's own
// configuration and any RustDesk installed separately stay. `arguments` follow the program path.
void uninstallMode(const std::vector<std::string>& arguments);
void uninstallMode(const std::vector<std::string>& arguments, const UninstallSystem& system);

} // namespace kalmera
