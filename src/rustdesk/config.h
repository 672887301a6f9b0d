#pragma once

#include "platform/error.h"

#include <string>
#include <string_view>
#include <vector>

namespace kalmera {

// The bytes of RustDesk2.toml for this host and key, inserted unchanged.
std::string rustDeskConfigContent(std::string_view host, std::string_view key);

// Every place RustDesk may read its configuration from, in writing order.
std::vector<std::string> rustDeskConfigTargets();

// Points RustDesk at one server by rewriting RustDesk2.toml in every target; an empty
// host or key takes the build's default. Succeeds when at least one file was written.
Status configureRustDesk(std::string_view host, std::string_view key);

} // namespace kalmera
