#pragma once

#include "base/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// The text value `name` of HKEY_LOCAL_MACHINE\<path> in the 64-bit view, REG_SZ only: a
// REG_EXPAND_SZ would be expanded with this process's environment, which an elevated run shares
// with the user. nullopt when there is none.
std::optional<std::string> machineValue(std::string_view path, std::string_view name);

// True only when HKEY_LOCAL_MACHINE\<path> (64-bit view) certainly does not exist: a key that
// cannot be opened for another reason, a refusal say, is not taken as missing.
bool machineKeyMissing(std::string_view path);

// Writes the text value `name` of HKEY_CURRENT_USER\<path>, in a volatile key that Windows
// drops when the user logs off.
Status writeVolatileUserValue(std::string_view path, std::string_view name, std::string_view text);

// The text value `name` of HKEY_CURRENT_USER\<path>, a REG_EXPAND_SZ expanded with this
// process's variables; nullopt when there is none.
std::optional<std::string> userValue(std::string_view path, std::string_view name);

// The text value `name` of HKEY_USERS\<SID>\<path> for each user whose registry is loaded (every
// logged-on user), as pairs of the SID's text and the value.
std::vector<std::pair<std::string, std::string>> everyUsersValue(std::string_view path, std::string_view name);

} // namespace kalmera
