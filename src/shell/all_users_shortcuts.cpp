#include "shell/all_users_shortcuts.h"

#include "base/utf8.h"
#include "core/layout.h"
#include "core/product.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/paths.h"
#include "platform/shell_link.h"

namespace kalmera {

namespace {

constexpr std::string_view launcherShortcut = "KALMERA Assistenza Remota.lnk";
constexpr std::string_view rustDeskNames = "*RustDesk*";
// Must go on matching launcherShortcut, or a removal would leave the launcher's own shortcut
// behind; the last star takes its ".lnk".
constexpr std::string_view launcherNames = "KALMERA*Assistenza*Remota*";

bool lowerEqual(char a, char b) { return equalsIgnoringAsciiCase(std::string_view(&a, 1), std::string_view(&b, 1)); }

bool named(std::string_view name, ShortcutNames names) {
    return (names.rustDesk && matchesWildcard(name, rustDeskNames)) ||
           (names.launcher && matchesWildcard(name, launcherNames));
}

bool isShortcutFile(const FolderEntry& entry) {
    if (entry.isFolder || entry.isLink) return false;
    // The last dot counts: "RustDesk.lnk.txt" has the extension ".txt" and is no shortcut.
    const size_t dot = entry.name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string_view extension = std::string_view(entry.name).substr(dot);
    return equalsIgnoringAsciiCase(extension, ".lnk") || equalsIgnoringAsciiCase(extension, ".url");
}

// A program group goes shortcut by shortcut, and itself only once nothing else is left in it.
void deleteProgramGroup(const FolderEntry& group) {
    // Names are not checked again: the group's own name matched, so each shortcut directly in it
    // goes, whatever it is called.
    for (const auto& entry : folderEntries(group.path))
        if (isShortcutFile(entry)) (void)removeFile(entry.path);
    // Listed afresh, so a subfolder, another file or a shortcut that could not be deleted keeps
    // the group.
    if (folderEntries(group.path).empty()) (void)removeFile(group.path);
}

void deleteIn(const std::string& folder, bool inMenu, ShortcutNames names) {
    if (folder.empty()) return;
    for (const auto& entry : folderEntries(folder)) {
        switch (shortcutAction(entry, inMenu, names)) {
        case ShortcutAction::Delete: (void)removeFile(entry.path); break;
        case ShortcutAction::EmptyGroup: deleteProgramGroup(entry); break;
        case ShortcutAction::Keep: break;
        }
    }
}

} // namespace

ShortcutAction shortcutAction(const FolderEntry& entry, bool inMenu, ShortcutNames names) {
    if (entry.isLink || !named(entry.name, names)) return ShortcutAction::Keep;
    if (isShortcutFile(entry)) return ShortcutAction::Delete;
    return entry.isFolder && inMenu ? ShortcutAction::EmptyGroup : ShortcutAction::Keep;
}

ShortcutLocations allUsersLocations() { return {{commonDesktopFolder()}, {commonProgramsFolder()}}; }

bool matchesWildcard(std::string_view name, std::string_view pattern) {
    // Greedy with backtracking to the last star: linear enough for file names.
    size_t n = 0, p = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // The star takes nothing at first; `resume` marks where its run ends in the name.
            star = p++;
            resume = n;
        } else if (p < pattern.size() && lowerEqual(pattern[p], name[n])) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star takes one more character and the pattern restarts behind
            // it: for "*RustDesk*" and "My RustDesk.lnk" this happens three times before "R" fits.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Pattern left over means the name ended too soon, as "KALMERA" does against launcherNames.
    return p == pattern.size();
}

void deleteShortcutsIn(const ShortcutLocations& locations, ShortcutNames names) {
    for (const auto& desktop : locations.desktops) deleteIn(desktop, false, names);
    for (const auto& menu : locations.menus) deleteIn(menu, true, names);
}

Status createLauncherShortcutsIn(const std::vector<std::string>& folders) {
    const ShellLink link{.target = installedExe(),
                         .workingFolder = installDir(),
                         .icon = iconPath(),
                         .iconIndex = 0,
                         .description = std::string(product::titleWithVersion)};
    for (const auto& folder : folders) {
        // An empty path is skipped without an error, so success does not prove that a shortcut was
        // made.
        if (folder.empty()) continue;
        const std::string path = joinPath({folder, launcherShortcut});
        Status done = createFolders(folder);
        // Made anew, never updated in place: an old one may point anywhere.
        if (done && fileStatus(path)) done = removeFile(path);
        if (done) done = saveShellLink(path, link);
        // Shortcuts already made in earlier folders stay.
        if (!done) return fail("creazione icona KALMERA: " + done.error().text + " (" + path + ")");
    }
    return {};
}

} // namespace kalmera
