#pragma once

#include "base/error.h"

#include <string>
#include <string_view>

namespace kalmera {

// A program that still runs can be renamed though not replaced or deleted. Renames `file` to
// "<file>.<random>.old" in its own folder, so that a new file can take its name, and asks Windows
// to delete it at the next restart; returns the name it now has.
Expected<std::string> setAside(std::string_view file);

// Deletes what setAside left beside `file` in earlier runs; what still runs is left to the
// restart again (a setup drops every restart deletion inside its folder before it begins).
void removeSetAside(std::string_view file);

} // namespace kalmera
