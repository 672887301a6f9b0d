#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kalmera {

// Finds a program named without a folder the way Windows would (current folder, then
// each PATH folder, each trying the name as given and then with every PATHEXT extension),
// but never yields a path through the current folder or a relative PATH entry: when the
// first match comes through one, only the same file reached through an absolute PATH
// folder is accepted.
std::optional<std::string> findProgram(std::string_view name);

} // namespace kalmera
