#pragma once

#include "platform/error.h"

#include <functional>
#include <string>
#include <string_view>

namespace kalmera {

// Ends running launchers (this process spared), deletes files of older launcher versions
// and every launcher and RustDesk shortcut. Never fails.
void cleanupOldLauncherFiles();

// Copies every byte of `source` over `destination`, in place.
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
