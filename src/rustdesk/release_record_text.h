#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kalmera {

// Which release the managed copy is, as setup fetched and checked it. Kept beside the copy in
// the install folder, which only administrators may change.
struct ReleaseRecord {
    std::string tag;
    std::string asset; // the file's name in the release
    std::string architecture; // "x86_64" or "aarch64"
    std::string sha256; // of the file as it was put in place
    bool digestListed = false; // false: the release listed no digest, and the file was checked by its size alone
};

// The record's text, "key=value" lines; nullopt when it is not a whole record. No cap of its own:
// the file is read up to 4 KiB.
std::optional<ReleaseRecord> parseReleaseRecord(std::string_view text);
std::string releaseRecordText(const ReleaseRecord& record);

} // namespace kalmera
