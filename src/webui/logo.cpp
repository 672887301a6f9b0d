/*
 * Answers with the logo's bytes as a PNG image.
 */
#include "webui/logo.h"

#include "core/assets.h"

namespace kalmera::webui {

Response serveLogo(const Request&) {
    Response response;
    response.setHeader("Content-Type", "image/png");
    response.setHeader("Cache-Control", "public,max-age=86400");
    // When the asset cannot be read, the answer is still a cacheable 200, with an empty body.
    if (auto logo = readAsset(assetLogo)) response.body.assign(logo->begin(), logo->end());
    return response;
}

} // namespace kalmera::webui
