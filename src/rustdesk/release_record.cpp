#include "rustdesk/release_record.h"

#include "core/layout.h"
#include "platform/files.h"

#include <string>

namespace kalmera {

namespace {

constexpr size_t recordLimit = 4096;

} // namespace

std::optional<ReleaseRecord> readReleaseRecord() {
    auto text = readFile(rustDeskReleaseRecord(), recordLimit);
    if (!text) return std::nullopt;
    return parseReleaseRecord(*text);
}

Status writeReleaseRecord(const ReleaseRecord& record) {
    return replaceFileWhole(rustDeskReleaseRecord(), releaseRecordText(record));
}

std::string releaseForLog(const std::optional<ReleaseRecord>& record) {
    return record ? record->tag + " (" + record->architecture + ")" : "sconosciuto";
}

} // namespace kalmera
