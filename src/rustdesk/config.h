#pragma once

#include "base/error.h"
#include "platform/clock.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kalmera {

// A host RustDesk can be pointed at: a DNS name (labels of ASCII letters, digits and '-',
// joined by '.', 253 characters at most), an IPv4 address or a bracketed IPv6 address,
// each optionally followed by ':' and a port from 1 to 65534 (the relay takes the next). Nothing else may reach the
// single-quoted TOML strings of the configuration.
bool isValidRendezvousHost(std::string_view host);

// 1 to 1,024 characters of A-Z a-z 0-9 + / = - _ (Base64 in either alphabet).
bool isValidServerKey(std::string_view key);

// The bytes of RustDesk2.toml for this host and key. A plain host is inserted unchanged; a
// host with a port gives the relay the next port, a bracketed IPv6 address the default ports.
std::string rustDeskConfigContent(std::string_view host, std::string_view key);

// The custom-rendezvous-server option that the file written for `host` holds.
std::string customRendezvousServer(std::string_view host);

// The rendezvous server, with its port, that RustDesk reaches with the file written for `host`.
std::string rendezvousServer(std::string_view host);

// "rendezvous <host:port>, relay <host:port>": the servers and ports that RustDesk reaches with
// the file written for `host`, for the log; the key is never told.
std::string configuredServers(std::string_view host);

// What RustDesk takes from RustDesk2.toml to find its server: the options
// custom-rendezvous-server, relay-server and key. RustDesk rewrites the file itself (its NAT
// test, its own quoting and line ends), so two files are the same to it when these are.
struct ServerSettings {
    std::string rendezvous, relay, key;
    bool operator==(const ServerSettings&) const = default;
};

// The settings of a RustDesk2.toml as RustDesk reads them, in either TOML quoting; nullopt when
// the file names no rendezvous server.
std::optional<ServerSettings> serverSettingsOf(std::string_view toml);

// The one RustDesk2.toml the launcher writes: this user's own, under the roaming application-data
// folder Windows keeps for the user, which a RustDesk the user starts reads. The profiles of
// the system accounts and ProgramData are an installed RustDesk's or nobody's, and an elevated
// process writes none of them. Empty when Windows cannot name the folder.
std::string rustDeskConfigFile();

// A new RustDesk2.toml written beside the user's file and flushed, not yet in place: it can be
// prepared before RustDesk is stopped, and when it is not put in place it is removed again.
class StagedConfiguration {
public:
    StagedConfiguration(StagedConfiguration&& other) noexcept;
    StagedConfiguration& operator=(StagedConfiguration&&) = delete;
    ~StagedConfiguration();

    // The user's file names this configuration's server and key, as RustDesk reads them, and
    // the launcher last put it in place no later than `time` (as it noted then): a RustDesk
    // started after `time` runs with it.
    bool inPlaceSince(SystemTime time) const;

    // Moves the new file over the user's file, whole, trying again for a few seconds while
    // another program holds it, and notes when. A file that already names this server and key
    // is left as RustDesk last wrote it. On failure the old file stays whole.
    Status putInPlace();

private:
    friend Expected<StagedConfiguration> stageConfiguration(std::string_view host, std::string_view key);
    StagedConfiguration() = default;
    bool namesThisServer() const;
    std::string content_;
    std::string path_;
    std::string staged_; // emptied once in place
};

// Stages RustDesk2.toml; an empty host or key takes the build's default. A host or key that
// fails the checks above is refused with nothing written, and so is a configuration that cannot
// be staged beside the user's file.
Expected<StagedConfiguration> stageConfiguration(std::string_view host, std::string_view key);

// Points RustDesk at one server: stages the configuration and puts it in place at once.
Status configureRustDesk(std::string_view host, std::string_view key);

// Holds back every configuration write, and every restart of RustDesk that takes it, until the
// lock is released; one in progress ends first, if it ends within `wait` (the lock is then not
// owned). The process's end takes it, so that no RustDesk2.toml is left cut, no staged file
// stays behind and no RustDesk stays ended by it. Without `wait`, the wait has no bound.
using ConfigurationLock = std::unique_lock<std::recursive_timed_mutex>;
ConfigurationLock holdConfigurationWrites(std::chrono::milliseconds wait);
ConfigurationLock holdConfigurationWrites();

} // namespace kalmera
