#include "rustdesk/config.h"

#include "core/settings.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <mutex>

namespace kalmera {

namespace {

// Two connect requests may configure at once; one at a time, every file ends with one call's whole content.
std::mutex writing;

std::string parentFolder(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

} // namespace

std::string rustDeskConfigContent(std::string_view host, std::string_view key) {
    std::string h(host), k(key);
    return "rendezvous_server = '" + h + ":21116'\r\nnat_type = 1\r\nserial = 0\r\n\r\n[options]\r\n"
           "custom-rendezvous-server = '" + h + "'\r\nrelay-server = '" + h + "'\r\nkey = '" + k + "'\r\n";
}

std::vector<std::string> rustDeskConfigTargets() {
    std::vector<std::string> targets = {
        "C:\\ProgramData\\RustDesk\\config\\RustDesk2.toml",
        "C:\\Windows\\ServiceProfiles\\LocalService\\AppData\\Roaming\\RustDesk\\config\\RustDesk2.toml",
        "C:\\Windows\\System32\\config\\systemprofile\\AppData\\Roaming\\RustDesk\\config\\RustDesk2.toml",
    };
    if (std::string appData = environmentVariable("APPDATA"); !appData.empty())
        targets.push_back(joinPath({appData, "RustDesk", "config", "RustDesk2.toml"}));
    return targets;
}

Status configureRustDesk(std::string_view host, std::string_view key) {
    const std::string content = rustDeskConfigContent(host.empty() ? settings::defaultRendezvousHost : host,
                                                      key.empty() ? settings::defaultServerKey : key);
    std::lock_guard lock(writing);
    int written = 0;
    for (const auto& target : rustDeskConfigTargets()) {
        if (!createFolders(parentFolder(target))) continue;
        if (writeFile(target, content)) ++written;
    }
    if (written == 0) return fail("impossibile salvare la configurazione del servizio remoto");
    return {};
}

} // namespace kalmera
