#include "service/authorize.h"

#include "base/json_writer.h"
#include "core/product.h"
#include "platform/https.h"
#include "rustdesk/config.h"
#include "service/authorize_answer.h"
#include "service/endpoints.h"

#include <chrono>

namespace kalmera {

namespace {

constexpr std::chrono::seconds timeout{20};
// Only the first MiB of an answer is judged.
constexpr size_t readLimit = 1024 * 1024;

} // namespace

Expected<authResponse> authorize(std::string_view code) {
    HttpsRequest request;
    request.method = "POST";
    request.url = service::supportAddress("/api/public/remote-assistance/authorize");
    request.headers = {{"Content-Type", "application/json"}};
    request.body = writeJsonObject({{"code", std::string(code)}, {"tenant", std::string(product::tenant)}});

    auto response = HttpsClient(timeout, std::string(product::userAgent)).send(request);
    if (!response) return std::unexpected(response.error());
    auto body = response->readBody(readLimit);
    if (!body) return std::unexpected(body.error());

    if (response->status() / 100 != 2) return std::unexpected(refusal(response->status(), *body));
    auto answer = decodeAuthResponse(*body);
    if (!answer) return fail(FailureKind::UnreadableAnswer, answer.error().text);
    if (answer->SessionToken.empty() || answer->RustDesk.Host.empty() || answer->RustDesk.Key.empty())
        return fail(FailureKind::UnreadableAnswer, "risposta KALMERA incompleta");
    // They go into RustDesk's configuration file: a quote or a line break there would let
    // the answer add options of its own.
    if (!isValidRendezvousHost(answer->RustDesk.Host) || !isValidServerKey(answer->RustDesk.Key))
        return fail(FailureKind::UnreadableAnswer, "risposta KALMERA non valida");
    return answer;
}

} // namespace kalmera
