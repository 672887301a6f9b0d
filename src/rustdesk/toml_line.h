#pragma once

#include <string_view>

namespace kalmera {

// A line of one of RustDesk's TOML files without the blanks, tabs and carriage returns around
// it: RustDesk writes its own line ends.
inline std::string_view trimmedTomlLine(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

} // namespace kalmera
