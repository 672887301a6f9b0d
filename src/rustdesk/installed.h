#pragma once

#include <optional>
#include <string>

namespace kalmera {

// The executable of RustDesk's own Windows service while that service runs: RustDesk is then
// installed and configured by its owner, and a portable copy could never register. nullopt
// when the service is missing or stopped.
std::optional<std::string> runningRustDeskService();

} // namespace kalmera
