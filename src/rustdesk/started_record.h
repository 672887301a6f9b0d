#pragma once

#include "platform/running_processes.h"

#include <optional>
#include <vector>

namespace kalmera {

// Notes the RustDesk that this user's interface started, where a removal run by any account
// (a deployment tool as SYSTEM, another administrator) can find it: in this user's registry, in
// a key that goes at logoff. A failure is ignored.
void recordStartedRustDesk(const RunningProcess& process);

// The RustDesk processes that any logged-on user's interface noted and that still run exactly
// as noted: same id, start and image, run by that user, and the image is the managed copy or a
// RustDesk unpacked into a "rustdesk" folder. A note is the user's to write, so nothing else
// of it is believed. A noted process whose id names one that cannot be opened is listed too, as
// it was noted: ending it is then told as not done.
std::vector<RunningProcess> recordedRustDesk();

// This user's own note, as it was written, whether or not that RustDesk still runs; nullopt when
// there is none since the user logged on, or it names no RustDesk image.
std::optional<RunningProcess> thisUsersStartedRustDesk();

// Notes, in the same place, when the launcher last put RustDesk's configuration in place, and
// reads it back: RustDesk rewrites the file itself, so its time tells nothing. nullopt when
// nothing was noted since the user logged on.
void noteConfigurationPlaced(SystemTime time);
std::optional<SystemTime> configurationPlacedAt();

} // namespace kalmera
