#pragma once

#include "base/error.h"

#include <future>
#include <string>

namespace kalmera {

// Deletes shortcuts (.lnk, .url) named like RustDesk from both desktops and both Start-menu
// Programs folders, and program groups named so from the latter; nothing else.
void removeRustDeskShortcuts();

// Starts removeRustDeskShortcuts alongside the caller, whom PowerShell's start (seconds on a
// real PC) must not hold up; the future is ready when the removal has ended.
std::future<void> removeRustDeskShortcutsAlongside();

// As removeRustDeskShortcuts, and also every launcher shortcut, new or old.
void cleanupAllShortcuts();

// Creates "KALMERA Assistenza Remota.lnk" on the all-users desktop and Start menu.
Status createKalmeraShortcuts();

// The creation script filled with the install layout's paths, every quote PowerShell
// would end a single-quoted string at doubled.
std::string shortcutCreationScript();

} // namespace kalmera
