#pragma once

#include "base/error.h"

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

// Every place RustDesk may read its configuration from, in writing order.
std::vector<std::string> rustDeskConfigTargets();

// Points RustDesk at one server by rewriting RustDesk2.toml in every target; an empty
// host or key takes the build's default. A host or key that fails the checks above is
// refused with nothing written. Succeeds when at least one file was written.
Status configureRustDesk(std::string_view host, std::string_view key);

// Holds back every configuration write until the lock is released; one in progress ends
// first. The process's end takes it, so no RustDesk2.toml is ever left cut.
std::unique_lock<std::mutex> holdConfigurationWrites();

} // namespace kalmera
