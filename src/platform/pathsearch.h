#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kalmera {

// Finds a program named without a folder in each absolute PATH folder in turn, trying the
// name as given and then with every PATHEXT extension. Unlike Windows it never looks in the
// current folder or a relative PATH entry: a program planted in Downloads is never found.
std::optional<std::string> findProgram(std::string_view name);

} // namespace kalmera
