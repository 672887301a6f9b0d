#pragma once

#include "base/error.h"

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace kalmera {

// Deletes the files older launcher versions kept under C:\ProgramData; run as the user only.
// Never fails.
void cleanupOldLauncherFiles();

// Ends every process whose image is the installed launcher, in any session, by handle after its
// image and start are checked; this process and the run waiting for it are spared.
void endOtherLaunchers();

// Copies every byte of `source` to `destination` + ".new", flushed, then moves it over
// `destination` in one step; on failure `destination` is untouched and no ".new" is left.
Status copyFile(std::string_view source, std::string_view destination);

// Work that runs beside the shortcut work; a stop is requested when the shortcuts fail.
using Alongside = std::function<void(std::stop_token abandon)>;

// The 350 ms wait after a failed copy attempt.
void pauseAfterFailedCopy();

// Ends the other launchers, puts the running launcher in its install folder with its icon and
// logo, then replaces the all-users shortcuts (older launcher and RustDesk shortcuts deleted,
// the launcher's created) on a
// thread of its own while `alongside` runs on this one, and lists the launcher in Windows
// Settings. It returns once both are done. `runningExe` is the running executable's path (or
// the error of asking for it); `pause` runs after each failed copy attempt.
Status installSelf(const Expected<std::string>& runningExe, const Alongside& alongside = {},
                   const std::function<void()>& pause = pauseAfterFailedCopy);

} // namespace kalmera
