#include "webui/routes.h"

#include "platform/text.h"
#include "webui/connect_endpoint.h"
#include "webui/logo.h"
#include "webui/page.h"

#include <string>

namespace kalmera::webui {

namespace {

// A page on another site that rebinds its own name to 127.0.0.1 still sends its own
// name as Host; answering only our own address keeps such pages out.
bool isOwnHost(std::string_view host, unsigned short port) {
    std::string suffix = ":" + std::to_string(port);
    if (host.size() <= suffix.size() || host.substr(host.size() - suffix.size()) != suffix) return false;
    std::string_view name = host.substr(0, host.size() - suffix.size());
    return name == "127.0.0.1" || equalsIgnoringAsciiCase(name, "localhost");
}

} // namespace

Response route(const Request& request, unsigned short port) {
    if (!isOwnHost(request.header("Host"), port)) return jsonResponse(403, {{"error", std::string("host non consentito")}});
    std::string path = request.path();
    if (path == "/logo.png") return serveLogo(request);
    if (path == "/connect") return connectEndpoint(request, port);
    return servePage(request);
}

} // namespace kalmera::webui
