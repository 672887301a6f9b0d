#include "webui/connect_endpoint.h"

#include "core/customer_words.h"
#include "core/run_log.h"
#include "service/connect.h"
#include "webui/connect_request.h"
#include "webui/own_page.h"

#include <string>

namespace kalmera::webui {

Response connectEndpoint(const Request& request, unsigned short port, std::string_view secret) {
    if (auto refused = refusedUnlessOwnPage(request, "POST", port, secret)) return *refused;
    const std::string code = postedCode(request.body);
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
