#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kalmera {

// Passed by an elevated interface to the one the desktop shell starts in its place.
inline constexpr std::string_view fromShellArgument = "--from-shell";

// What an interface started with administrator rights asks of Windows; tests supply their own.
struct ElevatedStart {
    // Asks the desktop shell to start `path` with `arguments` as the logged-on user; false when
    // there is no shell.
    std::function<bool(std::string_view path, std::string_view arguments)> startFromShell;
    std::function<bool()> windowsSeen;
    std::function<void(std::string_view text)> message;
};

// RustDesk started by an elevated interface would run elevated, and hand the technician
// administrator rights the customer never gave. Such an interface has the desktop shell start
// the installed launcher with "--open" as the logged-on user and ends; with no shell, a box
// tells the user to open the assistance from the desktop icon. A run the shell itself started
// elevated (the shell has administrator rights: UAC off) has no unelevated form to hand over
// to and goes on. True when this run is to serve the page. `arguments` follow the program path.
bool servesAsAdministrator(const std::vector<std::string>& arguments, const ElevatedStart& system);
bool servesAsAdministrator(const std::vector<std::string>& arguments);

} // namespace kalmera
