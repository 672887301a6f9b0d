#pragma once

#include <chrono>
#include <string_view>

namespace kalmera {

// `real`, or in test builds only the seconds that the environment variable names: tests
// cannot wait 45 minutes for a lifetime or 30 for a download bound.
std::chrono::seconds boundOrTestOverride(std::string_view variable, std::chrono::seconds real);

} // namespace kalmera
