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
    ReleaseRecord record;
    std::string checked;
    for (size_t start = 0; start < text->size();) {
        size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        std::string line = text->substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r')) line.pop_back();
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "tag") record.tag = value;
        if (key == "asset") record.asset = value;
        if (key == "architecture") record.architecture = value;
        if (key == "sha256") record.sha256 = value;
        if (key == "checked") checked = value;
    }
    if (record.tag.empty() || record.architecture.empty() || record.sha256.size() != 64 || checked.empty())
        return std::nullopt;
    record.digestListed = checked == "digest";
    return record;
}

Status writeReleaseRecord(const ReleaseRecord& record) {
    const std::string text = "tag=" + record.tag + "\r\nasset=" + record.asset +
                             "\r\narchitecture=" + record.architecture + "\r\nsha256=" + record.sha256 +
                             "\r\nchecked=" + (record.digestListed ? "digest" : "size") + "\r\n";
    return replaceFileWhole(rustDeskReleaseRecord(), text);
}

std::string releaseForLog(const std::optional<ReleaseRecord>& record) {
    return record ? record->tag + " (" + record->architecture + ")" : "sconosciuto";
}

} // namespace kalmera
