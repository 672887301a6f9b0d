#include "rustdesk/release.h"

#include "core/settings.h"
#include "core/test_seams.h"

namespace kalmera {

std::string wantedRustDeskTag() {
    if (std::string tag = testRustDeskVersion(); !tag.empty()) return tag;
    return std::string(settings::rustDeskVersion);
}

std::string releaseInfoPath(std::string_view tag) {
    if (tag.empty()) return "/repos/rustdesk/rustdesk/releases/latest";
    return "/repos/rustdesk/rustdesk/releases/tags/" + std::string(tag);
}

} // namespace kalmera
