#include "webui/own_page.h"

#include "webui/loopback.h"
#include "webui/page_secret.h"

#include <string>

namespace kalmera::webui {

std::optional<Response> refusedUnlessOwnPage(const Request& request, std::string_view method, unsigned short port,
                                             std::string_view secret) {
    if (request.method != method) {
        Response response;
        response.setHeader("Content-Type", "application/json");
        response.status = 405;
        return response;
    }
    // Any other page open in the user's browser could post to it; only the page this server
    // served may.
    if (request.hasHeader("Origin") && !isOwnOrigin(request.header("Origin"), port))
        return jsonResponse(403, {{"error", std::string("origine non consentita")}});
    // Any local program, of any user, reaches the port; only the page this launcher opened
    // knows the secret of its address.
    if (!isPageSecret(request.header(pageSecretHeader), secret))
        return jsonResponse(
            403, {{"error", std::string("pagina non riconosciuta: riapri l'assistenza dall'icona sul Desktop")}});
    return std::nullopt;
}

} // namespace kalmera::webui
