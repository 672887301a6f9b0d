#include "rustdesk/download.h"

#include "base/json_reader.h"
#include "base/utf8.h"
#include "core/layout.h"
#include "core/product.h"
#include "core/test_seams.h"
#include "platform/files.h"
#include "platform/https.h"
#include "platform/machine.h"
#include "platform/set_aside.h"
#include "platform/sha256.h"
#include "rustdesk/locate.h"

#include <algorithm>
#include <chrono>
#include <vector>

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
// How long a download that another program holds (a scanner reading it) is waited for.
constexpr std::chrono::seconds heldDownloadBound{10};
// A download at least this large is complete.
constexpr std::uint64_t sizeThreshold = 1'000'000;

constexpr std::string_view invalidDownload = "download RustDesk non valido";
constexpr std::string_view incompleteDownload = "download RustDesk incompleto";
constexpr std::string_view abandonedDownload = "download RustDesk interrotto";

// The SHA-256 of the file's bytes as they are now; empty when it cannot be read.
std::string fileSha256(const std::string& path) {
    auto file = File::openForReading(path);
    auto hash = Sha256::start();
    if (!file || !hash) return {};
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        auto n = file->read(buffer);
        if (!n) return {};
        if (*n == 0) return hash->finishHex();
        hash->update(std::span(buffer).first(*n));
    }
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

FailureKind releaseRefusalKind(int status, const std::optional<std::string>& rateLimitRemaining, bool retryAfter) {
    if (status == 429) return FailureKind::RateLimited;
    if (status != 403) return FailureKind::Other;
    // GitHub's primary limit says so in its counter, its secondary limit with Retry-After; a
    // bare 403 is a proxy or a filter that keeps this network from GitHub.
    if (retryAfter || rateLimitRemaining == "0") return FailureKind::RateLimited;
    return FailureKind::DownloadRefused;
}

Expected<ManagedRelease> downloadOfficialRustDesk(const DownloadProgress& progress, std::stop_token abandon) {
    const std::string managed = managedRustDesk();
    const std::string wanted = wantedRustDeskTag();

    HttpsClient client(timeout, std::string(product::userAgent), abandon);
    auto info =
        client.send({"GET", "https://" + std::string(settings::releaseInfoHost) + releaseInfoPath(wanted), {}, ""});
    if (!info) return std::unexpected(info.error());
    if (info->status() / 100 != 2) {
        const FailureKind kind = releaseRefusalKind(info->status(), info->header("X-RateLimit-Remaining"),
                                                    info->header("Retry-After").has_value());
        return fail(kind, "servizio download RustDesk HTTP " + std::to_string(info->status()), info->status());
    }
    auto body = info->readBody(releaseInfoLimit + 1);
    if (!body) return std::unexpected(body.error());
    if (body->size() > releaseInfoLimit) return fail("informazioni sul rilascio RustDesk troppo grandi");
    auto release = decodeRelease(*body);
    if (!release) return std::unexpected(release.error());
    if (wanted.empty() && release->prerelease)
        return fail("l'ultimo rilascio RustDesk " + release->tag + " è una versione di prova");

    Architecture architecture = Architecture::X64;
    const releaseAsset* asset =
        windowsClient(release->assets, nativeMachineIsArm64() ? Architecture::Arm64 : Architecture::X64, &architecture);
    if (!asset || asset->BrowserDownloadURL.empty()) return fail("client RustDesk Windows x64 non trovato");
    ReleaseRecord record{release->tag,
                         asset->Name,
                         std::string(architectureName(architecture)),
                         {},
                         expectedSha256(asset->Digest).has_value()};

    // Already that release, and whole: nothing to fetch.
    if (auto present = readReleaseRecord(); present && !present->tag.empty() && present->tag == record.tag &&
                                            present->architecture == record.architecture &&
                                            fileSha256(managed) == present->sha256)
        return ManagedRelease{*present, false};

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
        return std::unexpected(saved.error());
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
    record.sha256 = hash->finishHex();
    const auto digest = expectedSha256(asset->Digest);
    if ((asset->Size && saved->size != *asset->Size) || (digest && record.sha256 != *digest)) {
        (void)removeFile(temporary);
        return fail(std::string(invalidDownload));
    }
    if (saved->size < sizeThreshold) return fail(std::string(incompleteDownload));

    // The present copy and its record stay until the new copy stands (a scanner may still hold the
    // download; a packer running from the copy holds that). A stop before the new record is
    // written costs only a download next time: the old one names the old file's digest.
    const auto placed = replaceSettingAside(
        temporary, managed, boundOrTestOverride("KALMERA_TEST_HELD_DOWNLOAD_SECONDS", heldDownloadBound));
    if (!placed) return std::unexpected(placed.error());
    if (auto written = writeReleaseRecord(record); !written) return std::unexpected(written.error());
    return ManagedRelease{record, true};
}

Status prepareRustDesk(const Status& downloaded) {
    if (!downloaded && findExistingRustDesk().empty())
        return std::unexpected(wrap("impossibile preparare il componente di assistenza", downloaded.error()));
    return {};
}

} // namespace kalmera
