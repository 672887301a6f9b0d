#pragma once

#include "platform/error.h"

#include <functional>
#include <string>
#include <string_view>

namespace kalmera {

// Ends running launchers (this process spared), deletes files of older launcher versions
// and every launcher and RustDesk shortcut. Never fails.
void cleanupOldLauncherFiles();

// Ends every other running launcher; this process is spared.
void endOtherLaunchers();

// Copies every byte of `source` to `destination` + ".new", flushed, then moves it over
// `destination` in one step; on failure `destination` is untouched and no ".new" is left.
Status copyFile(std::string_view source, std::string_view destination);

// Puts the running launcher in its install folder with its icon, logo and shortcuts.
Status installSelf();

// The 350 ms wait after a failed copy attempt.
void pauseAfterFailedCopy();

// As installSelf, given the running executable's path (or the error of asking for it);
// `pause` runs after each failed copy attempt.
Status installSelf(const Expected<std::string>& runningExe,
                   const std::function<void()>& pause = pauseAfterFailedCopy);

} // namespace kalmera
