/*
 * Posts one JSON report tying a support code to this computer's name and remote ID, and folds a
 * failed send, a non-2xx status and an unfinished answer into a single false.
 */
#include "service/report.h"

#include "base/json_writer.h"
#include "core/product.h"
#include "platform/hostname.h"
#include "platform/https.h"
#include "service/endpoints.h"

#include <chrono>

namespace kalmera {

namespace {

constexpr std::chrono::seconds timeout{12};

} // namespace

std::string sessionReportBody(std::string_view hostname, std::string_view remoteId, std::string_view code) {
    return writeJsonObject({{"client_version", std::string(product::clientVersion)},
                            {"hostname", std::string(hostname)},
                            {"remote_id", std::string(remoteId)},
                            {"support_code", std::string(code)}});
}

// The status is looked at only after the body is drained: 204 / 100 is 2, so true; 302 / 100 is 3,
// so false.
bool reportSession(std::string_view sessionToken, std::string_view code, std::string_view remoteId) {
    HttpsRequest request;
    request.method = "POST";
    request.url = service::supportAddress("/api/public/remote-assistance/report");
    // The token travels in this header and the code in the body, so neither appears in the URL.
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + std::string(sessionToken)}};
    request.body = sessionReportBody(physicalHostName(), remoteId, code);

    auto response = HttpsClient(timeout, std::string(product::userAgent)).send(request);
    if (!response) return false;
    // Drained as it arrives, so a large answer costs no memory; the deadline bounds it.
    return response->skipBody() && response->status() / 100 == 2;
}

} // namespace kalmera
