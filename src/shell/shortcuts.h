#pragma once

#include "base/error.h"
#include "shell/all_users_shortcuts.h"

#include <future>
#include <string>

namespace kalmera {

// Which desktop and Start-menu Programs folders a removal looks in. An elevated run touches
// only the all-users ones, in its own process; the user's own are the user's run's, through
// PowerShell.
enum class ShortcutFolders { AllUsers, ThisUser, Both };

// Deletes shortcuts (.lnk, .url) named like RustDesk from the desktops and the Start-menu
// Programs folders, and program groups named so from the latter; nothing else, and nothing
// through a link.
void removeRustDeskShortcuts(ShortcutFolders folders = ShortcutFolders::Both);

// Starts removeRustDeskShortcuts alongside the caller, whom PowerShell's start (seconds on a
// real PC) must not hold up; the future is ready when the removal has ended.
std::future<void> removeRustDeskShortcutsAlongside(ShortcutFolders folders = ShortcutFolders::Both);

// As removeRustDeskShortcuts for the shortcuts `names` gives: the launcher's, RustDesk's or both.
void removeShortcuts(ShortcutFolders folders, ShortcutNames names);

// Creates "KALMERA Assistenza Remota.lnk" on the all-users desktop and Start menu, in this
// process: only an elevated run makes them.
Status createKalmeraShortcuts();

} // namespace kalmera
