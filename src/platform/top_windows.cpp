/*
 * Finds a window by class and title and turns its process id into a RunningProcess through
 * processById.
 */
#include "platform/top_windows.h"

#include "platform/text.h"
#include "platform/user32_functions.h"

#include <windows.h>

namespace kalmera {

std::optional<RunningProcess> windowOwner(std::string_view windowClass, std::string_view title) {
    auto find = user32::findWindow.get();
    auto owner = user32::getWindowThreadProcessId.get();
    if (!find || !owner) return std::nullopt;
    HWND window = find(widen(windowClass).c_str(), widen(title).c_str());
    DWORD id = 0;
    // The window may close between the two calls, which leaves no owner.
    if (!window || !owner(window, &id) || id == 0) return std::nullopt;
    return processById(id);
}

} // namespace kalmera
