#pragma once

#include "base/error.h"
#include "rustdesk/release_record_text.h"

#include <optional>
#include <string>

namespace kalmera {

// The record, or nullopt when there is none that can be read whole (a copy an older launcher
// fetched has none, and counts as unknown).
std::optional<ReleaseRecord> readReleaseRecord();

Status writeReleaseRecord(const ReleaseRecord& record);

// The release a record names for the log: "1.4.6 (x86_64)", or "sconosciuto".
std::string releaseForLog(const std::optional<ReleaseRecord>& record);

} // namespace kalmera
