#include "rustdesk/download.h"

#include "core/layout.h"
#include "core/product.h"
#include "platform/files.h"
#include "platform/https.h"
#include "platform/json_reader.h"
#include "rustdesk/config.h"
#include "rustdesk/locate.h"
#include "shell/shortcuts.h"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace kalmera {

namespace {

constexpr std::chrono::seconds timeout{45};
// The release information is held in memory; a real one is a few hundred KiB.
constexpr size_t releaseInfoLimit = 8 * 1024 * 1024;
// A copy larger than this spares the download; a download at least this large is complete.
constexpr std::uint64_t sizeThreshold = 1'000'000;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Streams the body into the file, never holding it whole.
Status saveBody(HttpsResponse& response, const std::string& path) {
    auto file = File::createOrTruncate(path);
    if (!file) return std::unexpected(file.error());
    return file->writeAllFrom([&](std::span<char> buffer) { return response.read(buffer); });
}

} // namespace

Expected<std::vector<releaseAsset>> decodeReleaseAssets(std::string_view body) {
    auto parsed = parseFirstJsonValue(body);
    if (!parsed) return std::unexpected(parsed.error());
    std::vector<releaseAsset> assets;
    if (parsed->kind == JsonValue::Kind::Null) return assets;
    if (!parsed->isObject())
        return std::unexpected(jsonTypeError(parsed->kind, "the release information"));
    const JsonValue* list = findMember(*parsed, "assets");
    if (!list || list->kind == JsonValue::Kind::Null) return assets;
    if (list->kind != JsonValue::Kind::Array)
        return std::unexpected(jsonTypeError(list->kind, "array field \"assets\""));
    for (const auto& item : list->items) {
        releaseAsset asset;
        if (item.kind != JsonValue::Kind::Null) {
            if (!item.isObject())
                return std::unexpected(jsonTypeError(item.kind, "an element of \"assets\""));
            if (auto read = readString(item, "name", asset.Name); !read) return std::unexpected(read.error());
            if (auto read = readString(item, "browser_download_url", asset.BrowserDownloadURL); !read)
                return std::unexpected(read.error());
        }
        assets.push_back(std::move(asset));
    }
    return assets;
}

std::string windowsClientAddress(const std::vector<releaseAsset>& assets) {
    for (const auto& asset : assets) {
        std::string name = lower(asset.Name);
        bool exe = name.size() >= 4 && name.compare(name.size() - 4, 4, ".exe") == 0;
        if (exe && name.find("x86_64") != std::string::npos && name.find("host") == std::string::npos)
            return asset.BrowserDownloadURL;
    }
    return {};
}

Status downloadOfficialRustDesk() {
    const std::string managed = managedRustDesk();
    if (auto status = fileStatus(managed); status && status->size > sizeThreshold) return {};

    HttpsClient client(timeout, std::string(product::userAgent));
    auto info = client.send({"GET", "https://" + std::string(settings::releaseInfoHost) + "/repos/rustdesk/rustdesk/releases/latest", {}, ""});
    if (!info) return std::unexpected(info.error());
    if (info->status() / 100 != 2) return fail("servizio download RustDesk HTTP " + std::to_string(info->status()));
    auto body = info->readBody(releaseInfoLimit);
    if (!body) return std::unexpected(body.error());
    auto assets = decodeReleaseAssets(*body);
    if (!assets) return std::unexpected(assets.error());

    const std::string address = windowsClientAddress(*assets);
    if (address.empty()) return fail("client RustDesk Windows x64 non trovato");

    auto download = client.send({"GET", address, {}, ""});
    if (!download) return std::unexpected(download.error());
    if (download->status() / 100 != 2) return fail("download RustDesk HTTP " + std::to_string(download->status()));

    const std::string temporary = managed + ".download";
    if (auto saved = saveBody(*download, temporary); !saved) return saved;
    auto saved = fileStatus(temporary);
    if (!saved || saved->size < sizeThreshold) return fail("download RustDesk incompleto");

    (void)removeFile(managed);
    return renameReplacing(temporary, managed);
}

Status prepareRustDesk() {
    auto downloaded = downloadOfficialRustDesk();
    if (!downloaded && findExistingRustDesk().empty())
        return std::unexpected(wrap("impossibile preparare il componente di assistenza", downloaded.error()));
    (void)configureRustDesk(settings::defaultRendezvousHost, settings::defaultServerKey);
    removeRustDeskShortcuts();
    return {};
}

} // namespace kalmera
