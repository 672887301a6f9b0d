#pragma once

#include "base/error.h"

#include <span>
#include <string_view>

namespace kalmera {

inline constexpr std::string_view assetIcon = "assets/kalmera.ico";
inline constexpr std::string_view assetLogo = "assets/logo.png";

// The bytes of a file compiled into the launcher; fails for a name the store does not hold.
Expected<std::span<const char>> readAsset(std::string_view path);

} // namespace kalmera
