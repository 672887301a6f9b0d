#pragma once

#include "base/error.h"

#include <initializer_list>
#include <string>
#include <string_view>

namespace kalmera {

// Lexical clean with the Windows separator: forward slashes become backslashes,
// runs of separators collapse (but not the "\\" opening a network path), "." goes,
// ".." removes the element before it, and no trailing separator but on a bare root.
// An empty path cleans to ".".
std::string cleanPath(std::string_view path);

// Joins the non-empty elements with "\" and cleans the result.
std::string joinPath(std::initializer_list<std::string_view> elements);

// Everything before the last "\" (the whole path when it has none).
std::string parentFolder(std::string_view path);

// "C:\..." or a network path "\\server\share...".
bool isAbsolutePath(std::string_view path);

// The absolute form by the system's full-path routine; an empty path is the current folder.
Expected<std::string> fullPath(std::string_view path);

// Both paths made absolute (a failure gives the empty text), cleaned, and compared
// without regard to letter case. Links and 8.3 names are not resolved.
bool sameAbsolutePath(std::string_view a, std::string_view b);

} // namespace kalmera
