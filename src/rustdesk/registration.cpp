#include "rustdesk/registration.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "rustdesk/config.h"
#include "rustdesk/toml_line.h"

#include <charconv>
#include <cstdint>

namespace kalmera {

namespace {

// RustDesk.toml holds an ID, a key pair and a few flags; more than this is not RustDesk's file.
constexpr size_t fileLimit = 64 * 1024;

// Rust's `str::parse::<i32>`: an optional sign, then digits only, within range.
bool parsesAsI32(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    std::int32_t value;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// The key of a `key = value` line, unquoted; empty when the line is none. Prefixes are host
// names and ports, so no escape sequence can occur in a quoted one.
std::string_view keyOf(std::string_view line, std::string_view& rest) {
    if (line.starts_with('"') || line.starts_with('\'')) {
        const size_t close = line.find(line.front(), 1);
        if (close == std::string_view::npos) return {};
        rest = trimmedTomlLine(line.substr(close + 1));
        return line.substr(1, close - 1);
    }
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) return {};
    rest = line.substr(equals);
    return trimmedTomlLine(line.substr(0, equals));
}

} // namespace

std::string registrationPrefix(std::string_view customRendezvousServer) {
    std::string host(customRendezvousServer);
    // RustDesk adds its default port to any host but a bracketed IPv6 address, which keeps
    // whatever it has.
    if (!host.starts_with('[') && host.find(':') == std::string::npos) host += ":21116";
    const size_t dot = host.find('.');
    if (dot == std::string::npos) return host;
    const std::string label = host.substr(0, dot);
    return parsesAsI32(label) ? host : label;
}

bool confirmedIn(std::string_view toml, std::string_view prefix) {
    bool inTable = false;
    while (!toml.empty()) {
        const size_t end = toml.find('\n');
        // Only whole lines count: the last one may still be on its way to the disk.
        if (end == std::string_view::npos) return false;
        const std::string_view line = trimmedTomlLine(toml.substr(0, end));
        toml.remove_prefix(end + 1);
        if (line.starts_with('[')) {
            inTable = line == "[keys_confirmed]";
            continue;
        }
        if (!inTable) continue;
        std::string_view rest;
        if (keyOf(line, rest) != prefix || !rest.starts_with('=')) continue;
        return trimmedTomlLine(rest.substr(1)) == "true";
    }
    return false;
}

RegistrationRecord readRegistrationRecord(std::string_view prefix) {
    const SystemTime readAt = systemTimeNow();
    const std::string configuration = rustDeskConfigFile();
    if (configuration.empty()) return {.readAt = readAt};
    const std::string path = joinPath({parentFolder(configuration), "RustDesk.toml"});
    // The time first: a write between the two reads then makes the file look older than it is,
    // never an old content look new.
    auto status = fileStatus(path);
    auto bytes = readFile(path, fileLimit);
    if (!status || !bytes) return {.readAt = readAt};
    return {confirmedIn(*bytes, prefix), status->modified, std::move(*bytes), readAt};
}

bool sameRecord(const RegistrationRecord& a, const RegistrationRecord& b) {
    return a.written == b.written && a.bytes == b.bytes;
}

} // namespace kalmera
