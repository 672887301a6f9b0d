#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace kalmera {

// The digits of the first line that holds 6 to 20 digits and nothing else but white
// space (tab, line feed, form feed, carriage return, blank); empty when none does.
std::string rustDeskIDFromOutput(std::string_view output);

// Asks RustDesk for its ID with "--get-id", up to six times with a one-second pause after
// each miss; empty when none was found.
std::string rustDeskID(std::string_view executable);

// As above with the pause supplied by the caller (tests count pauses instead of waiting).
std::string rustDeskID(std::string_view executable, const std::function<void()>& pause);

// As above within `bound` in all: each run gets at most what is left, and none begins after it.
std::string rustDeskID(std::string_view executable, std::chrono::milliseconds bound);

} // namespace kalmera
