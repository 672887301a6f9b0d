#pragma once

#include "base/error.h"
#include "rustdesk/release.h"
#include "rustdesk/release_record.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kalmera {

// Bytes received so far, and the total when it is known.
using DownloadProgress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// The kind of a refusal by the release service or its download site: the rate limit (429, or a
// 403 whose X-RateLimit-Remaining is 0 or that carries Retry-After), another 403's refusal, or
// no kind of its own.
FailureKind releaseRefusalKind(int status, const std::optional<std::string>& rateLimitRemaining, bool retryAfter);

// What the managed copy is once setup has asked for the wanted release.
struct ManagedRelease {
    ReleaseRecord record;
    bool fetched = false; // false: the copy already was that release, whole, and nothing was fetched
};

// Brings the managed copy to the wanted release (wantedRustDeskTag: the build's pinned tag, or
// the latest release, never a prerelease) for this PC's processor. The download is skipped only
// when the copy's record names that release and architecture and the file still has the
// digest recorded. Otherwise the file must match the size and SHA-256 digest the release lists,
// when it lists them; it then takes the managed copy's place whole (a copy a running packer holds
// is set aside, and deleted when free or at the restart) and the record is written. On a
// failure the managed copy stays as it was. A stop requested through `abandon` ends a transfer
// in progress: it fails, leaving no temporary file.
Expected<ManagedRelease> downloadOfficialRustDesk(const DownloadProgress& progress = {}, std::stop_token abandon = {});

// The rest of RustDesk's preparation, on the outcome of the download: a RustDesk found
// elsewhere stands in for a failed download. RustDesk's configuration is the user's: the
// unelevated run writes it (writeDefaultConfiguration), never the elevated setup.
Status prepareRustDesk(const Status& downloaded);

} // namespace kalmera
