#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace kalmera::ui {

// One line of text and the bar under it: a percentage, or a moving marquee when nullopt.
using ShowProgress = std::function<void(std::string_view line, std::optional<int> percent)>;

// Runs `work` on a worker thread, started at once, while this thread shows a small window (the icon resource
// `iconId` and `caption` in its title bar, no close button) and runs its message loop. The
// window is gone when this returns; an exception of `work` is thrown again then, on this
// thread. Without a window (no display), the work runs all the same.
void runWithProgressWindow(std::string_view caption, int iconId, const std::function<void(const ShowProgress&)>& work);

} // namespace kalmera::ui
