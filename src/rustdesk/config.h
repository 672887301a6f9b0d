#pragma once

#include "base/error.h"
#include "platform/clock.h"

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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

// The user's own RustDesk2.toml under APPDATA, which a RustDesk the user starts reads; empty
// when APPDATA is not set.
std::string userConfigTarget();

// Every place RustDesk may read its configuration from, in writing order.
std::vector<std::string> rustDeskConfigTargets();

// A new RustDesk2.toml written beside each target and flushed, not yet in place: it can be
// prepared before RustDesk is stopped, and what is not put in place is removed again.
class StagedConfiguration {
public:
    StagedConfiguration(StagedConfiguration&& other) noexcept;
    StagedConfiguration& operator=(StagedConfiguration&&) = delete;
    ~StagedConfiguration();

    // The file RustDesk reads already holds exactly this configuration and was last written
    // no later than `time`: a RustDesk started after `time` runs with it.
    bool inPlaceSince(SystemTime time) const;

    // Moves each new file over its target, whole. The user's own target, the one RustDesk
    // reads, must be written, and is tried again for a few seconds while another program
    // holds it; the other targets are best effort. On failure the old files stay whole.
    Status putInPlace();

private:
    friend Expected<StagedConfiguration> stageConfiguration(std::string_view host, std::string_view key);
    StagedConfiguration() = default;
    struct Target {
        std::string path;
        std::string staged; // emptied once in place
        bool readByRustDesk = false;
    };
    std::string content_;
    std::vector<Target> targets_;
};

// Stages RustDesk2.toml for every target; an empty host or key takes the build's default. A
// host or key that fails the checks above is refused with nothing written, and so is a
// configuration that cannot be staged beside the user's own target.
Expected<StagedConfiguration> stageConfiguration(std::string_view host, std::string_view key);

// Points RustDesk at one server: stages the configuration and puts it in place at once.
Status configureRustDesk(std::string_view host, std::string_view key);

// Holds back every configuration write until the lock is released; one in progress ends
// first, if it ends within `wait` (the lock is then not owned). The process's end takes it, so
// no RustDesk2.toml is left cut by it.
std::unique_lock<std::timed_mutex> holdConfigurationWrites(std::chrono::milliseconds wait);

} // namespace kalmera
