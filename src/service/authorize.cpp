#include "service/authorize.h"

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/utf8.h"
#include "core/product.h"
#include "platform/https.h"
#include "rustdesk/config.h"
#include "service/endpoints.h"

#include <chrono>

namespace kalmera {

namespace {

constexpr std::chrono::seconds timeout{20};
// Only the first MiB of an answer is judged.
constexpr size_t readLimit = 1024 * 1024;
// Characters of a refusal's body that go to the technician.
constexpr size_t refusalExcerpt = 200;

} // namespace

Expected<authResponse> decodeAuthResponse(std::string_view body) {
    auto parsed = parseJson(body);
    if (!parsed) return std::unexpected(parsed.error());
    authResponse answer;
    if (parsed->kind == JsonValue::Kind::Null) return answer;
    if (!parsed->isObject()) return std::unexpected(jsonTypeError(parsed->kind, "authResponse"));
    if (auto read = readBool(*parsed, "ok", answer.OK); !read) return std::unexpected(read.error());
    if (auto read = readString(*parsed, "session_token", answer.SessionToken); !read)
        return std::unexpected(read.error());
    const JsonValue* server = findMember(*parsed, "rustdesk");
    if (server && server->kind != JsonValue::Kind::Null) {
        if (!server->isObject()) return std::unexpected(jsonTypeError(server->kind, "object field \"rustdesk\""));
        if (auto read = readString(*server, "host", answer.RustDesk.Host); !read) return std::unexpected(read.error());
        if (auto read = readString(*server, "key", answer.RustDesk.Key); !read) return std::unexpected(read.error());
    }
    return answer;
}

Error refusal(int status, std::string_view body) {
    // The service's own words for the person, shown as they are.
    if (auto parsed = parseJson(body); parsed && parsed->isObject()) {
        std::string reason;
        if (readString(*parsed, "error", reason) && !reason.empty())
            return Error{reason, nullptr, FailureKind::Worded, status, {}};
    }
    // Anything else (a proxy's or a CDN's page, plain text, JSON without words) is for the
    // technician only: its beginning, without markup.
    std::string text = "HTTP " + std::to_string(status);
    if (std::string excerpt = textExcerpt(body, refusalExcerpt); !excerpt.empty()) text += ": " + excerpt;
    return Error{text, nullptr, FailureKind::HttpStatus, status, {}};
}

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
