#pragma once

#include "base/error.h"
#include "platform/files.h"
#include "platform/own_image.h"

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace kalmera {

// The running launcher's own file, held and checked to be the running image (openOwnImage); in a
// signed build its signature must also verify and name the certificate the build was signed with.
Expected<OwnImage> openConsentedImage();

// Deletes the files older launcher versions kept under C:\ProgramData; run as the user only.
// Never fails.
void cleanupOldLauncherFiles();

// Ends every process whose image is the installed launcher, in any session, each by handle after
// its image and start are checked, and logs what ended and what did not; this process and the run
// waiting for it are spared. True when none is left running the installed exe.
bool endOtherLaunchers();

// Copies every byte of `source`, from its start, to `destination` + ".new", flushed, then moves
// it over `destination` in one step; on failure `destination` is untouched and no ".new" is left.
Status copyFile(File& source, std::string_view destination);

// Work that runs beside the installation of the launcher's files and shortcuts; a stop is
// requested when they fail.
using Alongside = std::function<void(std::stop_token abandon)>;

// The 350 ms wait after a failed copy attempt.
void pauseAfterFailedCopy();

// Where the launcher used before this installation has gone.
enum class OldLauncher {
    Replaced,
    LeftToRestart, // it still ran: set aside in the install folder and deleted at the next restart
};

// Makes the install folder, starts `alongside` (the download of RustDesk) on a thread of its own
// at once, then on this one ends the other launchers, puts the running launcher in the folder
// with its icon and logo and replaces the all-users shortcuts (older launcher and RustDesk
// shortcuts deleted, the launcher's created), and lists the launcher in Windows Settings. It
// returns once both are done. `runningImage` is the running launcher's own file, held since the
// run began (or the error of holding it): the copy is made from that handle, never by a name
// someone may have given another file since. When a launcher that could not be ended still runs
// the installed exe, that file is set aside for the new one. `pause` runs after each failed copy
// attempt.
Expected<OldLauncher> installSelf(Expected<OwnImage> runningImage, const Alongside& alongside = {},
                                  const std::function<void()>& pause = pauseAfterFailedCopy);

} // namespace kalmera
