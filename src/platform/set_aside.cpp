#include "platform/set_aside.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/random.h"

#include <thread>

namespace kalmera {

namespace {

constexpr std::string_view asideEnd = ".old";
constexpr std::chrono::milliseconds retryPause{250};

std::string fileName(std::string_view path) { return std::string(path.substr(path.find_last_of('\\') + 1)); }

} // namespace

Expected<std::string> setAside(std::string_view file) {
    auto tag = randomHex(4);
    if (!tag) return std::unexpected(tag.error());
    const std::string aside = std::string(file) + "." + *tag + std::string(asideEnd);
    if (auto renamed = renameFile(file, aside); !renamed) return std::unexpected(renamed.error());
    return aside;
}

Expected<std::optional<std::string>> replaceSettingAside(std::string_view replacement, std::string_view target,
                                                         std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        Status moved = renameReplacing(replacement, target);
        if (moved) return std::nullopt;
        if (openableForDelete(replacement)) {
            if (!fileStatus(target)) return std::unexpected(moved.error());
            auto aside = setAside(target);
            if (!aside) return std::unexpected(moved.error());
            if (moved = renameReplacing(replacement, target); !moved) {
                (void)renameFile(*aside, target);
                return std::unexpected(moved.error());
            }
            removeAtRestart(*aside);
            return *aside;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(moved.error());
        std::this_thread::sleep_for(retryPause);
    }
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
