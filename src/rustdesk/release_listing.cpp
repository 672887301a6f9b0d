#include "rustdesk/release_listing.h"

#include "base/json_reader.h"
#include "base/utf8.h"

#include <algorithm>

namespace kalmera {

namespace {

Status readSize(const JsonValue& asset, std::optional<std::uint64_t>& size) {
    const JsonValue* v = findMember(asset, "size");
    if (!v || v->kind == JsonValue::Kind::Null) return {};
    if (v->kind != JsonValue::Kind::Number) return std::unexpected(jsonTypeError(v->kind, "number field \"size\""));
    // Only a positive whole number within reach is a size worth checking.
    if (v->text.size() <= 18 && v->text.find_first_not_of("0123456789") == std::string::npos && v->text != "0")
        size = std::stoull(v->text);
    return {};
}

Expected<std::vector<releaseAsset>> decodeAssets(const JsonValue& release) {
    std::vector<releaseAsset> assets;
    const JsonValue* list = findMember(release, "assets");
    if (!list || list->kind == JsonValue::Kind::Null) return assets;
    if (list->kind != JsonValue::Kind::Array)
        return std::unexpected(jsonTypeError(list->kind, "array field \"assets\""));
    for (const auto& item : list->items) {
        releaseAsset asset;
        if (item.kind != JsonValue::Kind::Null) {
            if (!item.isObject()) return std::unexpected(jsonTypeError(item.kind, "an element of \"assets\""));
            if (auto read = readString(item, "name", asset.Name); !read) return std::unexpected(read.error());
            if (auto read = readString(item, "browser_download_url", asset.BrowserDownloadURL); !read)
                return std::unexpected(read.error());
            if (auto read = readString(item, "digest", asset.Digest); !read) return std::unexpected(read.error());
            if (auto read = readSize(item, asset.Size); !read) return std::unexpected(read.error());
        }
        assets.push_back(std::move(asset));
    }
    return assets;
}

bool isClient(const std::string& name) { return name.ends_with(".exe") && name.find("host") == std::string::npos; }

} // namespace

Expected<Release> decodeRelease(std::string_view body) {
    auto parsed = parseFirstJsonValue(body);
    if (!parsed) return std::unexpected(parsed.error());
    Release release;
    if (parsed->kind == JsonValue::Kind::Null) return release;
    if (!parsed->isObject()) return std::unexpected(jsonTypeError(parsed->kind, "the release information"));
    if (auto read = readString(*parsed, "tag_name", release.tag); !read) return std::unexpected(read.error());
    if (auto read = readBool(*parsed, "prerelease", release.prerelease); !read) return std::unexpected(read.error());
    auto assets = decodeAssets(*parsed);
    if (!assets) return std::unexpected(assets.error());
    release.assets = std::move(*assets);
    return release;
}

std::string_view architectureName(Architecture architecture) {
    return architecture == Architecture::Arm64 ? "aarch64" : "x86_64";
}

const releaseAsset* windowsClient(const std::vector<releaseAsset>& assets, Architecture machine, Architecture* chosen) {
    // The name carries the release workflow's own version, not always the tag: only how it ends counts.
    if (machine == Architecture::Arm64) {
        for (const auto& asset : assets) {
            const std::string name = asciiLower(asset.Name);
            if (isClient(name) && name.ends_with("-aarch64.exe")) {
                if (chosen) *chosen = Architecture::Arm64;
                return &asset;
            }
        }
    }
    for (const auto& asset : assets) {
        const std::string name = asciiLower(asset.Name);
        if (isClient(name) && name.find("x86_64") != std::string::npos) {
            if (chosen) *chosen = Architecture::X64;
            return &asset;
        }
    }
    return nullptr;
}

std::optional<std::string> expectedSha256(std::string_view digest) {
    constexpr std::string_view prefix = "sha256:";
    std::string_view hex = digest.substr(std::min(prefix.size(), digest.size()));
    if (!digest.starts_with(prefix) || hex.size() != 64 ||
        hex.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
        return std::nullopt;
    return asciiLower(hex);
}

} // namespace kalmera
