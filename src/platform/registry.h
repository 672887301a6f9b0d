#pragma once

#include "base/error.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kalmera {

struct RegistryValue {
    std::string name;
    std::variant<std::string, std::uint32_t> data; // REG_SZ or REG_DWORD
};

// Creates the HKEY_LOCAL_MACHINE key `path` in the 64-bit view and writes the values.
Status writeMachineKey(std::string_view path, const std::vector<RegistryValue>& values);

// Deletes the HKEY_LOCAL_MACHINE key `path` (64-bit view) and its values; a missing key is fine.
Status deleteMachineKey(std::string_view path);

} // namespace kalmera
