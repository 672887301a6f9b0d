#pragma once

#include <string>
#include <string_view>

namespace kalmera {

// Compiles the pattern that picks the RustDesk ID out of RustDesk's output; called once at start.
void compileIdPattern();

// The digits of the first line that holds 6 to 20 digits and nothing else but white
// space (tab, line feed, form feed, carriage return, blank); empty when none does.
std::string findRustDeskId(std::string_view output);

} // namespace kalmera
