#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kalmera {

struct ServiceState {
    bool running = false;
    // The program the service manager starts, from its registered command line.
    std::string executable;
};

// The state of an installed Windows service; nullopt when there is none by that name or it
// cannot be asked after. Needs no administrator rights.
std::optional<ServiceState> queryService(std::string_view name);

// The program of a service's registered command line: the quoted first part, or for an
// unquoted line everything up to ".exe" (a path may hold blanks) or else the first blank.
std::string programOfCommandLine(std::string_view commandLine);

} // namespace kalmera
