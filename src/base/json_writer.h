#pragma once

#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace kalmera {

using JsonScalar = std::variant<std::string, bool>;

// A compact JSON object with its members in sorted key order. Inside strings <, > and &
// become \u003c, \u003e and \u0026, control characters are escaped, invalid UTF-8 becomes
// U+FFFD and every other character is written as UTF-8 unchanged.
std::string writeJsonObject(const std::map<std::string, JsonScalar>& members);

// One JSON string literal, quotes included, escaped as above.
std::string jsonString(std::string_view text);

} // namespace kalmera
