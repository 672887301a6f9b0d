#pragma once

#include <string>
#include <string_view>

namespace kalmera {

// The machine's Program Files folder as Windows names it (the known folder), never from the
// ProgramFiles variable: a user's own environment reaches an elevated process too.
std::string programFilesDir();

// Each recomputed on every call under programFilesDir.
std::string installDir();
std::string installedExe();
std::string managedRustDesk();
// Which RustDesk release the managed copy is, written by setup beside it.
std::string rustDeskReleaseRecord();
std::string iconPath();
std::string logoPath();

// True when both name the same path once made absolute and cleaned, ignoring letter case.
bool samePath(std::string_view a, std::string_view b);

// The ProgramFiles variable, when set, names programFilesDir as an absolute path; anything
// else (a relative value, another folder) is not Windows' own and is never used.
bool programFilesVariableAgrees();

} // namespace kalmera
