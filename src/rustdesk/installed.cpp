/*
 * Passes on a queried service's executable path only while the service runs and that path is
 * known.
 */
#include "rustdesk/installed.h"

#include "platform/services.h"

namespace kalmera {

std::optional<std::string> runningRustDeskService() {
    auto service = queryService("RustDesk");
    if (!service || !service->running || service->executable.empty()) return std::nullopt;
    return service->executable;
}

} // namespace kalmera
