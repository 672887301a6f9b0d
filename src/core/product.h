/*
 * Compile-time texts for the product's names and versions; layout.cpp names a folder after `word`,
 * and run_log.cpp puts the display name and full version in the log's first line.
 */
#pragma once

#include "core/settings.h"
#include "core/version.h"

#include <string_view>

namespace kalmera::product {

inline constexpr std::string_view word = "KALMERA";
inline constexpr std::string_view displayName = "KALMERA Assistenza Remota";
inline constexpr std::string_view shortVersion = KALMERA_SHORT_VERSION;
inline constexpr std::string_view fullVersion = KALMERA_VERSION;
// The compiler joins neighbouring literals, so KALMERA_VERSION has to stay a macro for a string
// literal.
inline constexpr std::string_view userAgent = "KALMERA-Assistenza-Remota/" KALMERA_VERSION;
inline constexpr std::string_view clientVersion = "KALMERA Launcher " KALMERA_VERSION " / RustDesk";
inline constexpr std::string_view tenant = "corvasi";
inline constexpr std::string_view customerName = "Corvasi";

// The page title, the shortcut description and the title in the completion message.
inline constexpr std::string_view titleWithVersion = "KALMERA Assistenza Remota " KALMERA_SHORT_VERSION;

} // namespace kalmera::product
