#pragma once

#include "base/error.h"
#include "platform/files.h"

#include <string>
#include <string_view>
#include <vector>

namespace kalmera {

// Whose shortcuts a removal deletes: RustDesk's (not where an installed RustDesk owns them) and
// the launcher's own, new or old.
struct ShortcutNames {
    bool rustDesk = true;
    bool launcher = false;
};

// Where shortcuts lie: desktops hold shortcut files, Start-menu Programs folders program groups too.
struct ShortcutLocations {
    std::vector<std::string> desktops;
    std::vector<std::string> menus;
};

// Windows' own all-users desktop and Start-menu Programs folder.
ShortcutLocations allUsersLocations();

// True when `name` matches `pattern`, where "*" stands for any run of characters, ignoring
// letter case, as PowerShell's -like matches a whole name.
bool matchesWildcard(std::string_view name, std::string_view pattern);

// What the removal does with one entry of a desktop or (`inMenu`) a Start-menu Programs folder:
// a link (a junction, a symbolic link) is never deleted or entered, whatever its name.
enum class ShortcutAction { Keep, Delete, EmptyGroup };
ShortcutAction shortcutAction(const FolderEntry& entry, bool inMenu, ShortcutNames names);

// In this process, for an elevated run, which must start no PowerShell (the user's environment
// and module folder reach it): deletes the shortcut files (.lnk, .url) with the names `names`
// gives; in the menus also such program groups, emptied of their shortcuts and removed once
// nothing else is left in them. Nothing that is a link is deleted or entered, and nothing else is
// touched.
void deleteShortcutsIn(const ShortcutLocations& locations, ShortcutNames names);

// Creates "KALMERA Assistenza Remota.lnk" to the installed launcher in each folder (made when
// missing), replacing one already there; the first failure ends the work and is returned.
Status createLauncherShortcutsIn(const std::vector<std::string>& folders);

} // namespace kalmera
