#include "rustdesk/installed.h"

#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/services.h"

namespace kalmera {

std::optional<std::string> runningRustDeskService() {
    auto service = queryService("RustDesk");
    if (!service || !service->running || service->executable.empty()) return std::nullopt;
    return service->executable;
}

bool rustDeskInstalled() {
    const auto recorded =
        machineValue("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\RustDesk", "InstallLocation");
    const std::string folder =
        recorded && !recorded->empty() ? *recorded : joinPath({programFilesFolder(), "RustDesk"});
    if (fileStatus(joinPath({folder, "RustDesk.exe"}))) return true;
    const auto service = queryService("RustDesk");
    return service && !service->executable.empty() && fileStatus(service->executable).has_value();
}

} // namespace kalmera
