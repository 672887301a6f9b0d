/*
 * Joins host, path and tenant unescaped, so `path` needs its leading slash and no query.
 */
#include "service/endpoints.h"

#include "core/product.h"

namespace kalmera::service {

std::string supportAddress(std::string_view path) {
    return "https://" + std::string(settings::supportServiceHost) + std::string(path) +
           "?tenant=" + std::string(product::tenant);
}

} // namespace kalmera::service
