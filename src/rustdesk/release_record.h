#pragma once

#include "base/error.h"

#include <optional>
#include <string>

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

// The record, or nullopt when there is none that can be read whole (a copy an older launcher
// fetched has none, and counts as unknown).
std::optional<ReleaseRecord> readReleaseRecord();

Status writeReleaseRecord(const ReleaseRecord& record);

// The release a record names for the log: "1.4.6 (x86_64)", or "sconosciuto".
std::string releaseForLog(const std::optional<ReleaseRecord>& record);

} // namespace kalmera
