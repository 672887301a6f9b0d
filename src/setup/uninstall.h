#pragma once

#include "base/error.h"
#include "platform/own_image.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalmera {

// What the removal asks of Windows; tests supply their own.
struct UninstallSystem {
    std::function<bool()> isAdmin;
    std::function<void(std::string_view text, unsigned flags)> message;
    std::function<bool(std::string_view question)> confirm;
    Expected<std::string> ownPath;
    // The elevated run's own file, held from its start to the helper's copy.
    std::function<Expected<OwnImage>()> ownImage;
    // Starts this launcher again elevated with the parameters and waits for its exit code;
    // nullopt when the user refused.
    std::function<Expected<std::optional<unsigned long>>(std::string_view path, std::string_view parameters)>
        runElevated;
    // Whether anyone can see a window of this run (ui::windowsCanBeSeen); unset, someone can.
    std::function<bool()> windowsSeen;
};

// "--uninstall" as the first argument, from any location: removes the launcher, its files,
// its shortcuts, its managed RustDesk copy and its entry in Windows Settings. RustDesk's own
// configuration and any RustDesk installed separately stay. `arguments` follow the program path.
// Returns the exit code: 0 done, 1602 declined (at the elevation prompt or the question), 1618
// when another setup or removal was at work, 3010 when the install folder was left to the next
// restart, 1603 on a failure; the run that asks for elevation returns its elevated copy's code
// and then removes the user's own shortcuts, as the user.
int uninstallMode(const std::vector<std::string>& arguments);
int uninstallMode(const std::vector<std::string>& arguments, const UninstallSystem& system);

} // namespace kalmera
