#include "webui/connect_endpoint.h"

#include "platform/json_writer.h"

namespace kalmera::webui {

Response connectEndpoint(const Request& request, unsigned short) {
    Response response;
    response.setHeader("Content-Type", "application/json");
    if (request.method != "POST") {
        response.status = 405;
        return response;
    }
    // The connect workflow is not part of this build yet.
    response.status = 501;
    response.body = writeJsonObject({{"error", std::string("collegamento non disponibile in questa versione")}}) + "\n";
    return response;
}

} // namespace kalmera::webui
