#include "webui/routes.h"

#include "webui/connect_endpoint.h"
#include "webui/logo.h"
#include "webui/loopback.h"
#include "webui/page.h"
#include "webui/session_endpoint.h"

#include <string>

namespace kalmera::webui {

Response route(const Request& request, const PageOrigin& origin) {
    if (!isOwnAuthority(request.header("Host"), origin.port))
        return jsonResponse(403, {{"error", std::string("host non consentito")}});
    std::string path = request.path();
    if (path == "/logo.png") return serveLogo(request);
    if (path == "/connect") return connectEndpoint(request, origin.port, origin.secret);
    if (path == "/connect/progress") return connectProgressEndpoint(request, origin.port, origin.secret);
    if (path == "/session") return sessionEndpoint(request, origin.port, origin.secret);
    if (path == "/end") return endEndpoint(request, origin.port, origin.secret);
    return servePage(request);
}

} // namespace kalmera::webui
