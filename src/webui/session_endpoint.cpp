#include "webui/session_endpoint.h"

#include "base/json_reader.h"
#include "core/customer_words.h"
#include "core/run_log.h"
#include "service/session.h"
#include "webui/own_page.h"

#include <string>

namespace kalmera::webui {

namespace {

constexpr size_t bodyLimit = 4096;

// Whether the body confirms ending a session in progress: {"session": true}.
bool confirmsSession(std::string_view body) {
    auto value = parseFirstJsonValue(body.substr(0, bodyLimit));
    bool confirmed = false;
    return value && value->isObject() && readBool(*value, "session", confirmed) && confirmed;
}

} // namespace

Response sessionEndpoint(const Request& request, unsigned short port, std::string_view secret) {
    if (auto refused = refusedUnlessOwnPage(request, "GET", port, secret)) return *refused;
    const SessionView view = followSession();
    return jsonResponse(200, {{"message", view.message}, {"state", std::string(sessionStateName(view.state))}});
}

Response endEndpoint(const Request& request, unsigned short port, std::string_view secret) {
    if (auto refused = refusedUnlessOwnPage(request, "POST", port, secret)) return *refused;
    auto ended = endAssistance(confirmsSession(request.body));
    if (ended) return jsonResponse(200, {{"message", *ended}});
    if (ended.error().status == 409) return jsonResponse(409, {{"error", ended.error().text}});
    return jsonResponse(
        400, {{"error", withLogOnDetailsLine(forCustomer(ended.error(), FailurePlace::Interface), runLogFile())}});
}

} // namespace kalmera::webui
