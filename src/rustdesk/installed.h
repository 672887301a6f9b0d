#pragma once

#include <optional>
#include <string>

namespace kalmera {

// The executable of RustDesk's own Windows service while that service runs: RustDesk is then
// installed and configured by its owner, and a portable copy could never register. nullopt
// when the service is missing or stopped.
std::optional<std::string> runningRustDeskService();

// Whether RustDesk is installed on this PC, by RustDesk's own rule: RustDesk.exe in the folder its
// uninstall entry records, else in RustDesk under Program Files; or the program of a registered
// "RustDesk" service. Such an installation, its shortcuts included, belongs to its owner.
bool rustDeskInstalled();

} // namespace kalmera
