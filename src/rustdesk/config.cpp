#include "rustdesk/config.h"

#include "core/settings.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/paths.h"
#include "rustdesk/started_record.h"
#include "rustdesk/toml_line.h"

#include <cctype>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

namespace kalmera {

namespace {

// Two connect requests may configure at once; one at a time, every file ends with one call's
// whole content. A restart of RustDesk holds it across its write, recursively.
std::recursive_timed_mutex writing;

constexpr std::string_view notSaved = "impossibile salvare la configurazione del servizio remoto";
// A scanner's or a backup's hold on a file is short; beyond this the user must be told.
constexpr std::chrono::seconds heldFileRetry{5};
constexpr std::chrono::milliseconds heldFilePause{100};
// RustDesk2.toml is a few hundred bytes; more than this is not RustDesk's file.
constexpr size_t fileLimit = 64 * 1024;

bool isAsciiAlphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool isDnsName(std::string_view name) {
    if (name.empty() || name.size() > 253) return false;
    for (size_t start = 0;;) {
        size_t dot = name.find('.', start);
        std::string_view label =
            name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > 63) return false;
        for (char c : label)
            if (!isAsciiAlphanumeric(c) && c != '-') return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// Hexadecimal groups and colons, with an IPv4 tail allowed; the brackets are checked by the caller.
bool isIpv6Text(std::string_view text) {
    if (text.size() < 2 || text.size() > 45 || text.find(':') == std::string_view::npos) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    return true;
}

// Up to 65534: RustDesk's relay listens on the port after the rendezvous port.
bool isPort(std::string_view digits) {
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    int port = std::stoi(std::string(digits));
    return port >= 1 && port <= 65534;
}

struct HostAndPort {
    std::string_view name, port; // port empty when the host names none
};

HostAndPort splitPort(std::string_view host) {
    size_t colon = host.starts_with('[') ? host.find("]:") : host.find(':');
    if (colon == std::string_view::npos) return {host, {}};
    if (host.starts_with('[')) ++colon;
    return {host.substr(0, colon), host.substr(colon + 1)};
}

// The servers RustDesk reaches for `host`: the rendezvous on its port or 21116, the relay on
// the next port or 21117.
struct ReachedServers {
    std::string rendezvous, relay;
};

ReachedServers reachedServers(std::string_view host) {
    const auto [name, port] = splitPort(host);
    if (!port.empty())
        return {std::string(host), std::string(name) + ":" + std::to_string(std::stoi(std::string(port)) + 1)};
    return {std::string(name) + ":21116", std::string(name) + ":21117"};
}

} // namespace

bool isValidRendezvousHost(std::string_view host) {
    std::string_view name = host;
    if (host.starts_with('[')) {
        size_t close = host.find(']');
        if (close == std::string_view::npos || !isIpv6Text(host.substr(1, close - 1))) return false;
        std::string_view rest = host.substr(close + 1);
        return rest.empty() || (rest.starts_with(':') && isPort(rest.substr(1)));
    }
    if (size_t colon = host.find(':'); colon != std::string_view::npos) {
        if (!isPort(host.substr(colon + 1))) return false;
        name = host.substr(0, colon);
    }
    // An IPv4 address is a DNS name by these rules.
    return isDnsName(name);
}

bool isValidServerKey(std::string_view key) {
    if (key.empty() || key.size() > 1024) return false;
    for (char c : key)
        if (!isAsciiAlphanumeric(c) && c != '+' && c != '/' && c != '=' && c != '-' && c != '_') return false;
    return true;
}

ConfigurationLock holdConfigurationWrites(std::chrono::milliseconds wait) { return ConfigurationLock(writing, wait); }

ConfigurationLock holdConfigurationWrites() { return ConfigurationLock(writing); }

std::optional<ServerSettings> serverSettingsOf(std::string_view toml) {
    ServerSettings settings;
    bool inOptions = false, named = false;
    for (size_t start = 0; start < toml.size();) {
        size_t end = toml.find('\n', start);
        if (end == std::string_view::npos) end = toml.size();
        std::string_view line = trimmedTomlLine(toml.substr(start, end - start));
        start = end + 1;
        if (line.starts_with('[')) {
            inOptions = line == "[options]";
            continue;
        }
        const size_t equals = line.find('=');
        if (!inOptions || equals == std::string_view::npos) continue;
        const std::string_view name = trimmedTomlLine(line.substr(0, equals));
        std::string_view value = trimmedTomlLine(line.substr(equals + 1));
        // Either quoting RustDesk may write; the values the launcher writes hold neither quote.
        if (value.size() < 2 || (value.front() != '\'' && value.front() != '"') || value.back() != value.front())
            continue;
        value = value.substr(1, value.size() - 2);
        if (name == "custom-rendezvous-server") {
            settings.rendezvous = value;
            named = true;
        } else if (name == "relay-server") {
            settings.relay = value;
        } else if (name == "key") {
            settings.key = value;
        }
    }
    if (!named) return std::nullopt;
    return settings;
}

// RustDesk takes relay-server as written (adding 21117 only when it names no port) and leaves
// a bracketed IPv6 address without a port as it is, unable to connect: so where the host
// names a port, or is such an address, both ports are written out.
std::string customRendezvousServer(std::string_view host) {
    const auto [name, port] = splitPort(host);
    return port.empty() && !name.starts_with('[') ? std::string(host) : reachedServers(host).rendezvous;
}

std::string rendezvousServer(std::string_view host) { return reachedServers(host).rendezvous; }

std::string rustDeskConfigContent(std::string_view host, std::string_view key) {
    const auto [name, port] = splitPort(host);
    const bool plainName = port.empty() && !name.starts_with('[');
    const ReachedServers reached = reachedServers(host);
    const std::string custom = customRendezvousServer(host);
    const std::string relay = plainName ? std::string(host) : reached.relay;
    std::string content = "rendezvous_server = '" + reached.rendezvous + "'\r\n";
    content += "nat_type = 1\r\nserial = 0\r\n\r\n[options]\r\n";
    content += "custom-rendezvous-server = '" + custom + "'\r\n";
    content += "relay-server = '" + relay + "'\r\n";
    content += "key = '" + std::string(key) + "'\r\n";
    return content;
}

std::string configuredServers(std::string_view host) {
    const ReachedServers reached = reachedServers(host);
    return "rendezvous " + reached.rendezvous + ", relay " + reached.relay;
}

std::string rustDeskConfigFile() {
    const std::string roaming = roamingAppDataFolder();
    if (roaming.empty()) return {};
    return joinPath({roaming, "RustDesk", "config", "RustDesk2.toml"});
}

Expected<StagedConfiguration> stageConfiguration(std::string_view host, std::string_view key) {
    if (host.empty()) host = settings::defaultRendezvousHost;
    if (key.empty()) key = settings::defaultServerKey;
    if (!isValidRendezvousHost(host) || !isValidServerKey(key))
        return failSaying("configurazione del servizio remoto non valida: host o chiave non ammessi");
    StagedConfiguration staged;
    staged.content_ = rustDeskConfigContent(host, key);
    staged.path_ = rustDeskConfigFile();
    if (staged.path_.empty()) return failSaying(notSaved, Error{"Windows non indica la cartella AppData dell'utente"});
    if (auto folder = createFolders(parentFolder(staged.path_)); !folder) return failSaying(notSaved, folder.error());
    auto beside = writeNewFileBeside(staged.path_, staged.content_);
    if (!beside) return failSaying(notSaved, beside.error());
    staged.staged_ = *beside;
    return staged;
}

StagedConfiguration::StagedConfiguration(StagedConfiguration&& other) noexcept
    : content_(std::move(other.content_)), path_(std::move(other.path_)), staged_(std::exchange(other.staged_, {})) {}

StagedConfiguration::~StagedConfiguration() {
    if (!staged_.empty()) (void)removeFile(staged_);
}

bool StagedConfiguration::namesThisServer() const {
    auto bytes = readFile(path_, fileLimit);
    if (!bytes) return false;
    auto theirs = serverSettingsOf(std::string_view(bytes->data(), bytes->size()));
    return theirs && theirs == serverSettingsOf(content_);
}

bool StagedConfiguration::inPlaceSince(SystemTime time) const {
    const auto placed = configurationPlacedAt();
    return placed && *placed <= time && namesThisServer();
}

Status StagedConfiguration::putInPlace() {
    std::lock_guard lock(writing);
    // Left as RustDesk last wrote it: the note of when it was put in place still holds. After a
    // logon there is none, and every RustDesk of this logon started on this very file.
    if (namesThisServer()) {
        (void)removeFile(staged_);
        staged_.clear();
        if (!configurationPlacedAt()) noteConfigurationPlaced(systemTimeNow());
        return {};
    }
    Status moved = renameReplacing(staged_, path_);
    // A scanner or a backup may hold the file for a moment.
    for (auto until = std::chrono::steady_clock::now() + heldFileRetry;
         !moved && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(heldFilePause);
        moved = renameReplacing(staged_, path_);
    }
    if (!moved) return failSaying(notSaved, moved.error());
    staged_.clear();
    noteConfigurationPlaced(systemTimeNow());
    return {};
}

Status configureRustDesk(std::string_view host, std::string_view key) {
    auto staged = stageConfiguration(host, key);
    if (!staged) return std::unexpected(staged.error());
    return staged->putInPlace();
}

} // namespace kalmera
