#pragma once

#include <chrono>
#include <string_view>

namespace kalmera {

// Whether the interface warms RustDesk's unpack up now, and why not.
enum class WarmUp {
    Needed,
    NoCopy, // no managed copy to run
    Fresh, // meta.toml is there and newer than the copy: the next start unpacks nothing
    PackerAtWork, // a packer of the copy runs already (a connect's, or another warm-up)
    ProgramRunning, // a RustDesk of this user runs from the unpacked folder, which a packer would rewrite
};

// RustDesk's packer rewrites the unpacked program whenever meta.toml's stamp differs from its own:
// the first start after setup and after every update, seconds on a real PC. Needed when the
// managed copy exists, meta.toml beside the unpacked program is missing or older than the copy,
// and no process of this user runs the copy or the unpacked program.
WarmUp warmUpNeeded(std::string_view managed);

// When needed, runs the managed copy once with "--version", hidden and with this process's own
// rights, and waits for the version the program prints; logs what it did. For a thread of its
// own: nothing waits for it.
void warmUpRustDesk(std::string_view managed);

// Waits, at most `bound`, for a warm-up of `managed` still at work in this session: its packer or
// the unpacked program it started, found by image and "--version". No start of the packer then
// deletes the folder under it, and the program is not taken for a RustDesk that runs. False when
// one outlasted the bound.
bool awaitWarmUp(std::string_view managed, std::chrono::milliseconds bound);

} // namespace kalmera
