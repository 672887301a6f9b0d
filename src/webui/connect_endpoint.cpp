#include "webui/connect_endpoint.h"

#include "base/json_reader.h"
#include "core/customer_words.h"
#include "core/run_log.h"
#include "service/connect.h"
#include "webui/own_page.h"

#include <string>

namespace kalmera::webui {

namespace {

constexpr size_t bodyLimit = 4096;

// The `code` member of the first JSON value within the limit; empty on any failure.
std::string postedCode(const std::string& body) {
    auto value = parseFirstJsonValue(std::string_view(body).substr(0, bodyLimit));
    if (!value || !value->isObject()) return {};
    std::string code;
    if (!readString(*value, "code", code)) return {};
    return code;
}

// Every character that is not an ASCII digit goes (a byte of a multi-byte character too).
std::string asciiDigits(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits += c;
    return digits;
}

} // namespace

Response connectEndpoint(const Request& request, unsigned short port, std::string_view secret) {
    if (auto refused = refusedUnlessOwnPage(request, "POST", port, secret)) return *refused;
    const std::string code = asciiDigits(postedCode(request.body));
    auto outcome = connect(code);
    if (!outcome) {
        // A failure of the service's call with no kind of its own is told as one of the service.
        const std::string words = forCustomer(outcome.error(), FailurePlace::Service);
        return jsonResponse(400, {{"error", withLogOnDetailsLine(words, runLogFile())}});
    }
    return jsonResponse(200, {{"message", *outcome}, {"ok", true}});
}

Response connectProgressEndpoint(const Request& request, unsigned short port, std::string_view secret) {
    if (auto refused = refusedUnlessOwnPage(request, "GET", port, secret)) return *refused;
    return jsonResponse(200, {{"progress", connectProgress()}});
}

} // namespace kalmera::webui
