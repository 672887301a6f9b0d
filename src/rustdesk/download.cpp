#include "rustdesk/download.h"

#include "base/json_reader.h"
#include "core/layout.h"
#include "core/product.h"
#include "core/test_seams.h"
#include "platform/files.h"
#include "platform/https.h"
#include "platform/sha256.h"
#include "rustdesk/locate.h"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace kalmera {

namespace {

// The release information is one exchange; the file is bounded by the wait for its next
// bytes and by a generous total, so a slow home line still gets its 20-odd MB.
constexpr std::chrono::seconds timeout{45};
constexpr std::chrono::seconds downloadIdle{45};
constexpr std::chrono::minutes downloadTotal{30};
// The release information is held in memory; a real one is a few hundred KiB.
constexpr size_t releaseInfoLimit = 8 * 1024 * 1024;
// No RustDesk client comes near this; an answer that does is endless or hostile.
constexpr std::uint64_t downloadLimit = 256 * 1024 * 1024;
// A copy larger than this spares the download; a download at least this large is complete.
constexpr std::uint64_t sizeThreshold = 1'000'000;

constexpr std::string_view invalidDownload = "download RustDesk non valido";
constexpr std::string_view incompleteDownload = "download RustDesk incompleto";
constexpr std::string_view abandonedDownload = "download RustDesk interrotto";

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The expected SHA-256 in lower case, when the digest names one; another algorithm is not checked.
std::optional<std::string> expectedSha256(std::string_view digest) {
    constexpr std::string_view prefix = "sha256:";
    std::string_view hex = digest.substr(std::min(prefix.size(), digest.size()));
    if (!digest.starts_with(prefix) || hex.size() != 64 ||
        hex.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
        return std::nullopt;
    return lower(std::string(hex));
}

Status readSize(const JsonValue& asset, std::optional<std::uint64_t>& size) {
    const JsonValue* v = findMember(asset, "size");
    if (!v || v->kind == JsonValue::Kind::Null) return {};
    if (v->kind != JsonValue::Kind::Number) return std::unexpected(jsonTypeError(v->kind, "number field \"size\""));
    // Only a positive whole number within reach is a size worth checking.
    if (v->text.size() <= 18 && v->text.find_first_not_of("0123456789") == std::string::npos && v->text != "0")
        size = std::stoull(v->text);
    return {};
}

// Streams the body into the file, never holding it whole, hashing it on the way and
// stopping as soon as it grows past what it may be or is abandoned (`unusable` then tells so).
Status saveBody(HttpsResponse& response, const std::string& path, const releaseAsset& asset, Sha256& hash,
                const DownloadProgress& progress, std::stop_token abandon, bool& unusable) {
    auto file = File::createOrTruncate(path);
    if (!file) return std::unexpected(file.error());
    const std::uint64_t limit = std::min(asset.Size.value_or(downloadLimit), downloadLimit);
    const std::optional<std::uint64_t> total = asset.Size ? asset.Size : response.contentLength();
    std::uint64_t received = 0;
    return file->writeAllFrom([&](std::span<char> buffer) -> Expected<size_t> {
        if (abandon.stop_requested()) {
            unusable = true;
            return fail(std::string(abandonedDownload));
        }
        auto got = response.read(buffer);
        if (!got && abandon.stop_requested()) {
            unusable = true; // the read ended on the stop
            return fail(std::string(abandonedDownload));
        }
        if (!got) return got;
        received += *got;
        if (received > limit) {
            unusable = true;
            return fail(std::string(invalidDownload));
        }
        hash.update(buffer.first(*got));
        if (progress && *got > 0) progress(received, total);
        return got;
    });
}

} // namespace

Expected<std::vector<releaseAsset>> decodeReleaseAssets(std::string_view body) {
    auto parsed = parseFirstJsonValue(body);
    if (!parsed) return std::unexpected(parsed.error());
    std::vector<releaseAsset> assets;
    if (parsed->kind == JsonValue::Kind::Null) return assets;
    if (!parsed->isObject()) return std::unexpected(jsonTypeError(parsed->kind, "the release information"));
    const JsonValue* list = findMember(*parsed, "assets");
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

const releaseAsset* windowsClient(const std::vector<releaseAsset>& assets) {
    for (const auto& asset : assets) {
        std::string name = lower(asset.Name);
        if (name.ends_with(".exe") && name.find("x86_64") != std::string::npos &&
            name.find("host") == std::string::npos)
            return &asset;
    }
    return nullptr;
}

FailureKind releaseRefusalKind(int status, const std::optional<std::string>& rateLimitRemaining, bool retryAfter) {
    if (status == 429) return FailureKind::RateLimited;
    if (status != 403) return FailureKind::Other;
    // GitHub's primary limit says so in its counter, its secondary limit with Retry-After; a
    // bare 403 is a proxy or a filter that keeps this network from GitHub.
    if (retryAfter || rateLimitRemaining == "0") return FailureKind::RateLimited;
    return FailureKind::DownloadRefused;
}

Status downloadOfficialRustDesk(const DownloadProgress& progress, std::stop_token abandon) {
    const std::string managed = managedRustDesk();
    if (auto status = fileStatus(managed); status && status->size > sizeThreshold) return {};

    HttpsClient client(timeout, std::string(product::userAgent), abandon);
    auto info =
        client.send({"GET",
                     "https://" + std::string(settings::releaseInfoHost) + "/repos/rustdesk/rustdesk/releases/latest",
                     {},
                     ""});
    if (!info) return std::unexpected(info.error());
    if (info->status() / 100 != 2) {
        const FailureKind kind = releaseRefusalKind(info->status(), info->header("X-RateLimit-Remaining"),
                                                    info->header("Retry-After").has_value());
        return fail(kind, "servizio download RustDesk HTTP " + std::to_string(info->status()), info->status());
    }
    auto body = info->readBody(releaseInfoLimit + 1);
    if (!body) return std::unexpected(body.error());
    if (body->size() > releaseInfoLimit) return fail("informazioni sul rilascio RustDesk troppo grandi");
    auto assets = decodeReleaseAssets(*body);
    if (!assets) return std::unexpected(assets.error());

    const releaseAsset* asset = windowsClient(*assets);
    if (!asset || asset->BrowserDownloadURL.empty()) return fail("client RustDesk Windows x64 non trovato");

    if (abandon.stop_requested()) return fail(std::string(abandonedDownload));
    auto download = client.send({"GET", asset->BrowserDownloadURL, {}, ""});
    if (!download) return std::unexpected(download.error());
    if (download->status() / 100 != 2)
        return fail(releaseRefusalKind(download->status(), download->header("X-RateLimit-Remaining"),
                                       download->header("Retry-After").has_value()),
                    "download RustDesk HTTP " + std::to_string(download->status()), download->status());
    download->setBodyBounds(boundOrTestOverride("KALMERA_TEST_DOWNLOAD_IDLE_SECONDS", downloadIdle),
                            boundOrTestOverride("KALMERA_TEST_DOWNLOAD_TOTAL_SECONDS", downloadTotal));

    auto hash = Sha256::start();
    if (!hash) return std::unexpected(hash.error());
    const std::string temporary = managed + ".download";
    bool unusable = false;
    if (auto saved = saveBody(*download, temporary, *asset, *hash, progress, abandon, unusable); !saved) {
        if (unusable) (void)removeFile(temporary); // a cut one is kept as before
        return saved;
    }
    // A stop after the last read: the setup has given up on this copy.
    if (abandon.stop_requested()) {
        (void)removeFile(temporary);
        return fail(std::string(abandonedDownload));
    }
    auto saved = fileStatus(temporary);
    if (!saved) return fail(std::string(incompleteDownload));
    // A cut body can end like a whole one (Wine's WinHTTP reports a cut chunked body so):
    // what the release lists is the proof.
    if (asset->Size && saved->size < *asset->Size) {
        (void)removeFile(temporary);
        return fail(std::string(incompleteDownload));
    }
    const auto digest = expectedSha256(asset->Digest);
    if ((asset->Size && saved->size != *asset->Size) || (digest && hash->finishHex() != *digest)) {
        (void)removeFile(temporary);
        return fail(std::string(invalidDownload));
    }
    if (saved->size < sizeThreshold) return fail(std::string(incompleteDownload));

    (void)removeFile(managed);
    return renameReplacing(temporary, managed);
}

Status prepareRustDesk(const Status& downloaded) {
    if (!downloaded && findExistingRustDesk().empty())
        return std::unexpected(wrap("impossibile preparare il componente di assistenza", downloaded.error()));
    return {};
}

} // namespace kalmera
