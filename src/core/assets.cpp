#include "core/assets.h"

#include "core/resource_ids.h"
#include "platform/resources.h"

namespace kalmera {

Expected<std::span<const char>> readAsset(std::string_view path) {
    if (path == assetIcon) {
        // The exe's own icon holds the file's images: one copy in the exe serves both.
        static const Expected<std::string> icon = iconFile(KALMERA_ICON);
        if (!icon) return std::unexpected(icon.error());
        return std::span<const char>(*icon);
    }
    if (path == assetLogo) return resourceBytes(KALMERA_ASSET_LOGO);
    return fail("open " + std::string(path) + ": file does not exist");
}

} // namespace kalmera
