// The release listing, chosen from and checked by the elevated setup, and the release record
// beside the managed copy.
#include "rustdesk/release_listing.h"
#include "rustdesk/release_record_text.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto release = kalmera::decodeRelease(bytes)) {
        for (auto machine : {kalmera::Architecture::X64, kalmera::Architecture::Arm64}) {
            kalmera::Architecture chosen;
            if (const auto* asset = kalmera::windowsClient(release->assets, machine, &chosen))
                (void)kalmera::expectedSha256(asset->Digest);
        }
    }
    if (auto record = kalmera::parseReleaseRecord(bytes)) {
        if (record->sha256.size() != 64) __builtin_trap();
        (void)kalmera::releaseRecordText(*record);
    }
    return 0;
}
