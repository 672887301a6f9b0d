#pragma once

#include "base/error.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kalmera {

struct releaseAsset {
    std::string Name;
    std::string BrowserDownloadURL;
    std::string Digest; // "sha256:" and 64 hexadecimal digits, when the service gives it
    std::optional<std::uint64_t> Size; // in bytes, when the service gives a positive whole number
};

// Bytes received so far, and the total when it is known.
using DownloadProgress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// The release files listed by the release-information endpoint, in their order.
Expected<std::vector<releaseAsset>> decodeReleaseAssets(std::string_view body);

// The 64-bit Windows client: the first file whose lower-cased name ends with ".exe",
// holds "x86_64" and no "host". Null when none matches.
const releaseAsset* windowsClient(const std::vector<releaseAsset>& assets);

// The kind of a refusal by the release service or its download site: the rate limit (429, or a
// 403 whose X-RateLimit-Remaining is 0 or that carries Retry-After), another 403's refusal, or
// no kind of its own.
FailureKind releaseRefusalKind(int status, const std::optional<std::string>& rateLimitRemaining, bool retryAfter);

// Fetches the latest official release into the managed copy unless a plausible one is there.
// The file must match the size and SHA-256 digest the release lists, when it lists them.
// A stop requested through `abandon` ends a transfer in progress: it fails, leaving no
// temporary file and the managed copy as it was.
Status downloadOfficialRustDesk(const DownloadProgress& progress = {}, std::stop_token abandon = {});

// The rest of RustDesk's preparation, on the outcome of the download: a RustDesk found
// elsewhere stands in for a failed download. RustDesk's configuration is the user's: the
// unelevated run writes it (writeDefaultConfiguration), never the elevated setup.
Status prepareRustDesk(const Status& downloaded);

} // namespace kalmera
