#pragma once

#include "platform/error.h"

#include <string>
#include <string_view>
#include <vector>

namespace kalmera {

struct releaseAsset {
    std::string Name;
    std::string BrowserDownloadURL;
};

// The release files listed by the release-information endpoint, in their order.
Expected<std::vector<releaseAsset>> decodeReleaseAssets(std::string_view body);

// The address of the 64-bit Windows client: the first file whose lower-cased name ends
// with ".exe", holds "x86_64" and no "host". Empty when none matches.
std::string windowsClientAddress(const std::vector<releaseAsset>& assets);

// Fetches the latest official release into the managed copy unless a plausible one is there.
Status downloadOfficialRustDesk();

// Makes sure a RustDesk is available and configured for the default server.
Status prepareRustDesk();

} // namespace kalmera
