#include "core/assets.h"

#include "core/resource_ids.h"
#include "platform/resources.h"

namespace kalmera {

Expected<std::span<const char>> readAsset(std::string_view path) {
    if (path == assetIcon) return resourceBytes(KALMERA_ASSET_ICON);
    if (path == assetLogo) return resourceBytes(KALMERA_ASSET_LOGO);
    return fail("open " + std::string(path) + ": file does not exist");
}

} // namespace kalmera
