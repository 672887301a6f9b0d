#pragma once

#include "base/error.h"

#include <cstdint>
#include <optional>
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

// One release as the release-information endpoint describes it.
struct Release {
    std::string tag;
    bool prerelease = false;
    std::vector<releaseAsset> assets; // in the service's order
};

// The release information's body; no cap of its own: the caller reads at most 8 MiB.
Expected<Release> decodeRelease(std::string_view body);

// The processor a RustDesk client is built for, named as RustDesk names its assets.
enum class Architecture { X64, Arm64 };
std::string_view architectureName(Architecture architecture);

// The Windows client for `machine`. The 64-bit x86 one is the first file whose lower-cased name
// ends with ".exe", holds "x86_64" and no "host"; on ARM64 the first whose name ends with
// "-aarch64.exe" (and holds no "host") comes before it, where the release has one. Null when none
// matches; `chosen` tells which kind was taken.
const releaseAsset* windowsClient(const std::vector<releaseAsset>& assets, Architecture machine,
                                  Architecture* chosen = nullptr);

// The expected SHA-256 in lower case, when an asset's digest names one; another algorithm is not
// checked.
std::optional<std::string> expectedSha256(std::string_view digest);

} // namespace kalmera
