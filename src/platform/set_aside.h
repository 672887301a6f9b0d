#pragma once

#include "base/error.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kalmera {

// A program that still runs can be renamed though not replaced or deleted. Renames `file` to
// "<file>.<random>.old" in its own folder, so that a new file can take its name; returns the name
// it now has. Only once the new file stands is the old one left to the next restart
// (removeAtRestart): one renamed back must not go with it.
Expected<std::string> setAside(std::string_view file);

// Moves `replacement` over `target`, and keeps `target` whenever that cannot be done. Windows'
// error cannot tell which of the two refused (a running program gives "access denied", as a held
// file does), so the replacement is asked: one that another program holds (a scanner still
// reading it) is waited for, the move tried again every 250 ms for up to `bound`; when it is free
// the target is what refuses, and is set aside, the replacement moved in, and the old one renamed
// back if that fails. Returns the set-aside name, left to the next restart, if any.
Expected<std::optional<std::string>> replaceSettingAside(std::string_view replacement, std::string_view target,
                                                         std::chrono::milliseconds bound);

// Deletes what setAside left beside `file` in earlier runs; what still runs is left to the
// restart again (a setup drops every restart deletion inside its folder before it begins).
void removeSetAside(std::string_view file);

} // namespace kalmera
