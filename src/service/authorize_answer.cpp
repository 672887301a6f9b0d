#include "service/authorize_answer.h"

#include "base/json_reader.h"
#include "base/utf8.h"

namespace kalmera {

namespace {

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

} // namespace kalmera
