#include "service/report.h"

#include "core/product.h"
#include "platform/https.h"
#include "platform/json_writer.h"
#include "platform/text.h"
#include "service/endpoints.h"

#include <windows.h>

#include <chrono>

namespace kalmera {

namespace {

constexpr std::chrono::seconds timeout{12};

std::string physicalHostName() {
    DWORD size = 0;
    GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
    if (size == 0) return {};
    std::wstring name(size, L'\0');
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) return {};
    name.resize(size);
    return narrow(name);
}

} // namespace

std::string sessionReportBody(std::string_view hostname, std::string_view remoteId, std::string_view code) {
    return writeJsonObject({{"client_version", std::string(product::clientVersion)},
                            {"hostname", std::string(hostname)},
                            {"remote_id", std::string(remoteId)},
                            {"support_code", std::string(code)}});
}

void reportSession(std::string_view sessionToken, std::string_view code, std::string_view remoteId) {
    HttpsRequest request;
    request.method = "POST";
    request.url = service::supportAddress("/api/public/remote-assistance/report");
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + std::string(sessionToken)}};
    request.body = sessionReportBody(physicalHostName(), remoteId, code);

    auto response = HttpsClient(timeout, std::string(product::userAgent)).send(request);
    if (!response) return;
    // Drained as it arrives, so a large answer costs no memory; the deadline bounds it.
    (void)response->skipBody();
}

} // namespace kalmera
