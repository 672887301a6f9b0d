#pragma once

#include "rustdesk/release_listing.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalmera {

// The release every PC is to run: the build's pinned tag (in test builds, KALMERA_TEST_RUSTDESK_VERSION
// when set), or empty for the latest release.
std::string wantedRustDeskTag();

// The release-information address's path for `tag`: the tag's own endpoint, or the latest
// release's for none.
std::string releaseInfoPath(std::string_view tag);

} // namespace kalmera
