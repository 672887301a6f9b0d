#include "platform/registry.h"

#include "platform/handle.h"
#include "platform/text.h"
#include "platform/winerror.h"

#include <windows.h>

namespace kalmera {

namespace {

void closeKey(HKEY key) { RegCloseKey(key); }

using KeyHandle = OwnedHandle<HKEY, closeKey>;

// The registry calls return their error code instead of setting the thread's last error, so the
// code has to be passed in here.
Error registryError(std::string_view operation, std::string_view path, LSTATUS code) {
    return Error{std::string(operation) + " HKLM\\" + std::string(path) + ": " + systemMessage(DWORD(code)), nullptr};
}

// The text value `name` of `root`\`path`, as RegGetValueW's `flags` admit it; nullopt when none.
std::optional<std::string> textValue(HKEY root, const std::wstring& path, std::string_view name, DWORD flags) {
    wchar_t value[1024];
    DWORD size = sizeof value - sizeof(wchar_t);
    if (RegGetValueW(root, path.c_str(), widen(name).c_str(), flags, nullptr, value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return narrow(value);
}

} // namespace

// An existing key is opened and keeps the values not listed. The values are written one by one
// with no rollback: when the third fails, the first two stay written.
Status writeMachineKey(std::string_view path, const std::vector<RegistryValue>& values) {
    HKEY raw = nullptr;
    if (LSTATUS s = RegCreateKeyExW(HKEY_LOCAL_MACHINE, widen(path).c_str(), 0, nullptr, 0,
                                    KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &raw, nullptr);
        s != ERROR_SUCCESS)
        return std::unexpected(registryError("create", path, s));
    KeyHandle key(raw);
    for (const auto& value : values) {
        const std::wstring name = widen(value.name);
        LSTATUS s;
        if (const auto* text = std::get_if<std::string>(&value.data)) {
            const std::wstring wide = widen(*text);
            // The size is in bytes and includes the terminating null: "abc" is stored as (3 + 1) *
            // 2 = 8 bytes.
            s = RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                               DWORD((wide.size() + 1) * sizeof(wchar_t)));
        } else {
            const DWORD number = std::get<std::uint32_t>(value.data);
            s = RegSetValueExW(key.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                               sizeof number);
        }
        if (s != ERROR_SUCCESS) return std::unexpected(registryError("set " + value.name + " in", path, s));
    }
    return {};
}

Status deleteMachineKey(std::string_view path) {
    // This call deletes only a key without subkeys; one that has any is reported as an error.
    LSTATUS s = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, widen(path).c_str(), KEY_WOW64_64KEY, 0);
    if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND) return std::unexpected(registryError("delete", path, s));
    return {};
}

bool machineKeyMissing(std::string_view path) {
    HKEY raw = nullptr;
    const LSTATUS s =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, widen(path).c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &raw);
    if (s == ERROR_SUCCESS) RegCloseKey(raw);
    return s == ERROR_FILE_NOT_FOUND;
}

Status writeVolatileUserValue(std::string_view path, std::string_view name, std::string_view text) {
    HKEY raw = nullptr;
    // The volatile option counts only when the key is created here; a key that already exists
    // keeps its kind.
    if (LSTATUS s = RegCreateKeyExW(HKEY_CURRENT_USER, widen(path).c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                                    KEY_SET_VALUE, nullptr, &raw, nullptr);
        s != ERROR_SUCCESS)
        return std::unexpected(Error{"create HKCU\\" + std::string(path) + ": " + systemMessage(DWORD(s)), nullptr});
    KeyHandle key(raw);
    const std::wstring wide = widen(text);
    if (LSTATUS s =
            RegSetValueExW(key.get(), widen(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                           DWORD((wide.size() + 1) * sizeof(wchar_t)));
        s != ERROR_SUCCESS)
        return std::unexpected(Error{"set HKCU\\" + std::string(path) + ": " + systemMessage(DWORD(s)), nullptr});
    return {};
}

std::optional<std::string> machineValue(std::string_view path, std::string_view name) {
    return textValue(HKEY_LOCAL_MACHINE, widen(path), name, RRF_RT_REG_SZ | RRF_NOEXPAND | RRF_SUBKEY_WOW6464KEY);
}

std::optional<std::string> userValue(std::string_view path, std::string_view name) {
    // Without RRF_NOEXPAND, RegGetValueW expands a REG_EXPAND_SZ itself.
    return textValue(HKEY_CURRENT_USER, widen(path), name, RRF_RT_REG_SZ);
}

std::vector<std::pair<std::string, std::string>> everyUsersValue(std::string_view path, std::string_view name) {
    std::vector<std::pair<std::string, std::string>> found;
    wchar_t sid[256];
    for (DWORD index = 0;; ++index) {
        DWORD length = DWORD(std::size(sid));
        if (RegEnumKeyExW(HKEY_USERS, index, sid, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        if (auto value = textValue(HKEY_USERS, std::wstring(sid, length) + L"\\" + widen(path), name, RRF_RT_REG_SZ))
            found.emplace_back(narrow({sid, length}), std::move(*value));
    }
    return found;
}

} // namespace kalmera
