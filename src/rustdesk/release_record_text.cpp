#include "rustdesk/release_record_text.h"

namespace kalmera {

std::optional<ReleaseRecord> parseReleaseRecord(std::string_view text) {
    ReleaseRecord record;
    std::string checked;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line(text.substr(start, end - start));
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

std::string releaseRecordText(const ReleaseRecord& record) {
    return "tag=" + record.tag + "\r\nasset=" + record.asset + "\r\narchitecture=" + record.architecture +
           "\r\nsha256=" + record.sha256 + "\r\nchecked=" + (record.digestListed ? "digest" : "size") + "\r\n";
}

} // namespace kalmera
