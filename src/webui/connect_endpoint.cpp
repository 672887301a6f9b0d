#include "webui/connect_endpoint.h"

#include "base/json_reader.h"
#include "core/customer_words.h"
#include "core/run_log.h"
#include "service/connect.h"
#include "webui/loopback.h"
#include "webui/page_secret.h"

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

Response unknownPage() {
    return jsonResponse(
        403, {{"error", std::string("pagina non riconosciuta: riapri l'assistenza dall'icona sul Desktop")}});
}

} // namespace

Response connectEndpoint(const Request& request, unsigned short port, std::string_view secret) {
    Response response;
    response.setHeader("Content-Type", "application/json");
    if (request.method != "POST") {
        response.status = 405;
        return response;
    }
    // Any other page open in the user's browser could post a code and start a remote-control
    // session; only the page this server served may.
    if (request.hasHeader("Origin") && !isOwnOrigin(request.header("Origin"), port))
        return jsonResponse(403, {{"error", std::string("origine non consentita")}});
    // Any local program, of any user, reaches the port; only the page this launcher opened
    // knows the secret of its address.
    if (!isPageSecret(request.header(pageSecretHeader), secret)) return unknownPage();

    const std::string code = asciiDigits(postedCode(request.body));
    auto outcome = connect(code);
    if (!outcome) {
        // A failure of the service's call with no kind of its own is told as one of the service.
        const std::string words = forCustomer(outcome.error(), FailurePlace::Service);
        return jsonResponse(400, {{"error", withLogOnDetailsLine(words, runLogFile())}});
    }
    return jsonResponse(200, {{"message", *outcome}, {"ok", true}});
}

Response connectProgressEndpoint(const Request& request, std::string_view secret) {
    if (request.method != "GET") {
        Response response;
        response.setHeader("Content-Type", "application/json");
        response.status = 405;
        return response;
    }
    if (!isPageSecret(request.header(pageSecretHeader), secret)) return unknownPage();
    return jsonResponse(200, {{"progress", connectProgress()}});
}

} // namespace kalmera::webui
