#include "platform/set_aside.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/random.h"

namespace kalmera {

namespace {

constexpr std::string_view asideEnd = ".old";

std::string fileName(std::string_view path) { return std::string(path.substr(path.find_last_of('\\') + 1)); }

} // namespace

Expected<std::string> setAside(std::string_view file) {
    auto tag = randomHex(4);
    if (!tag) return std::unexpected(tag.error());
    const std::string aside = std::string(file) + "." + *tag + std::string(asideEnd);
    if (auto renamed = renameFile(file, aside); !renamed) return std::unexpected(renamed.error());
    removeAtRestart(aside);
    return aside;
}

void removeSetAside(std::string_view file) {
    const std::string prefix = fileName(file) + ".";
    for (const auto& entry : folderEntries(parentFolder(file))) {
        if (entry.isFolder || entry.isLink || entry.name.size() <= prefix.size() + asideEnd.size() ||
            !entry.name.starts_with(prefix) || !entry.name.ends_with(asideEnd))
            continue;
        if (!removeFile(entry.path)) removeAtRestart(entry.path);
    }
}

} // namespace kalmera
