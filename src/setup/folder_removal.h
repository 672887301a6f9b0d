#pragma once

#include "base/error.h"
#include "platform/own_image.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace kalmera {

// The first argument that makes a launcher the folder-removal helper.
inline constexpr std::string_view folderRemovalArgument = "--remove-install-folder";

// The install folder goes once this process has ended: on Windows a running exe cannot be
// deleted. A copy of `launcher` (this run's own file, held), in a new folder beside the install folder (under the
// machine's Program Files as Windows names it, which only administrators may change), is
// started hidden; it waits for this process, then tries for half a minute and
// leaves what stays locked to the next restart. Without such a copy all is left to the next
// restart now, and the result is false.
bool removeInstallFolderAfterExit(Expected<OwnImage>& launcher);

// The copy's side: "--remove-install-folder <handle>", where `handle` is the inherited handle
// of the launcher it waits for; anything but a process handle is not waited on and removes
// nothing. Run from its own folder beside the install folder, it leaves itself, that folder and the
// emptied "KALMERA" folder to the next restart.
void folderRemovalMode(const std::vector<std::string>& arguments);

// Deletes `folder` once the process behind `process` has ended, trying again until it is gone
// or `retryFor` has passed; then what stays is left to the restart (leaveToRestart).
void removeFolderAfter(void* process, std::string_view folder, std::chrono::milliseconds retryFor,
                       std::string_view trash);

// Moves what is left in `folder` into `trash` and leaves only `trash` to the next restart: a
// deletion scheduled by name would take whatever a new setup puts there before the restart. A
// file held open without sharing cannot move and stays, for a later setup to replace.
void leaveToRestart(std::string_view folder, std::string_view trash);

} // namespace kalmera
