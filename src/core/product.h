#pragma once

#include "core/settings.h"

#include <string_view>

namespace kalmera::product {

inline constexpr std::string_view word = "KALMERA";
inline constexpr std::string_view displayName = "KALMERA Assistenza Remota";
inline constexpr std::string_view shortVersion = "1.2";
inline constexpr std::string_view fullVersion = "1.2.0";
inline constexpr std::string_view userAgent = "KALMERA-Assistenza-Remota/1.2.0";
inline constexpr std::string_view clientVersion = "KALMERA Launcher 1.2.0 / RustDesk";
inline constexpr std::string_view tenant = "corvasi";
inline constexpr std::string_view customerName = "Corvasi";

// "KALMERA Assistenza Remota 1.2": page title, shortcut description, completion message.
inline constexpr std::string_view titleWithVersion = "KALMERA Assistenza Remota 1.2";

} // namespace kalmera::product
