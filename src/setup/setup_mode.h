#pragma once

#include "base/error.h"
#include "platform/handle.h"
#include "platform/own_image.h"
#include "platform/progress_window.h"

#include <cstdint>
#include <optional>

#include <functional>
#include <string>
#include <string_view>

namespace kalmera {

// What setup asks of Windows; tests supply their own.
struct SetupSystem {
    std::function<bool()> isAdmin;
    // Whether anyone can see a window of this run (ui::windowsCanBeSeen); unset, someone can.
    std::function<bool()> windowsSeen;
    // "--quiet": no box, no progress window and never the page, for a deployment tool that
    // reads the exit code.
    bool quiet = false;
    std::function<void(std::string_view text, unsigned flags)> message;
    Expected<std::string> ownPath;
    // The elevated run's own file, held from its start to its copy (see installSelf).
    std::function<Expected<OwnImage>()> ownImage;
    // Started with "--install-elevated": the elevation was already asked for once.
    bool elevatedRun = false;
    // Runs the installation while showing its progress; unset, it simply runs.
    std::function<void(const std::function<void(const ui::ShowProgress&)>&)> withProgress;
    // Starts this launcher again elevated with the parameters and waits for its exit code;
    // nullopt when the user refused.
    std::function<Expected<std::optional<unsigned long>>(std::string_view path, std::string_view parameters)>
        runElevated;
    // Starts the installed launcher with "--open" as this user, unelevated; false when it could not.
    std::function<bool()> startInterface;
    // Asks the desktop shell to start the installed launcher with "--open"; false when there is none.
    std::function<bool()> startInterfaceFromShell;
    // The run that asks for elevation: an event its elevated copy sets once the installation has
    // succeeded; null when none could be made (the user's part then follows the copy's end). It
    // is believed only when the installed exe is this launcher's own file.
    std::function<UniqueHandle()> installedEvent;
    // The elevated copy: sets that event of the run that asked for it.
    std::function<void()> announceInstalled;
};

// Held by the setup run that installs, for the whole of its work, and by a removal.
inline constexpr std::string_view setupMutexName = "KALMERA Assistenza Remota Setup";
// Held by a removal besides the setup mutex, so that a setup can tell what is in its way.
inline constexpr std::string_view removalMutexName = "KALMERA Assistenza Remota Removal";

// "Download del componente di assistenza: X MB di Y MB", or "X MB" alone with no total.
std::string downloadProgressLine(std::uint64_t received, std::optional<std::uint64_t> total);

// Installs the launcher; every outcome is told in a message box, unless `quiet` or nobody can
// see one (session 0, an invisible window station, LocalSystem): then only the log and the exit
// code tell it. `elevatedRun`: the first argument was "--install-elevated". Returns the exit code: 0 done,
// 1602 when the user refused the elevation, 1618 when another setup or a removal was at work,
// 1603 on a failure, 3010 when done but the launcher installed before still ran and goes at the
// next restart; the run that asks for elevation returns its elevated copy's code.
//
// Only the elevated run works under Program Files; the user's own part (RustDesk's default
// configuration, the user's old shortcuts and files, the interface) is done by the run that
// asked for elevation, as the user. An elevated run started by nobody's request (run as
// administrator) has the desktop shell start the interface, never itself.
int setupMode(bool elevatedRun, bool quiet);
int setupMode(const SetupSystem& system);

// What a failed request for administrator rights says before the system's own text.
inline constexpr std::string_view elevationFailedText = "impossibile richiedere i privilegi amministratore";

// What an elevated run that still lacks administrator rights shows instead of asking again.
std::string elevationRequiredText();

// What a request for administrator rights that Windows could not make shows.
std::string elevationFailureText(const Error& failure);

// An elevated run works under Windows' own Program Files whatever the user's ProgramFiles
// variable says; a variable that says otherwise is logged as not used.
void logIgnoredProgramFilesVariable();

// A modal message box with the product's caption and no owner window.
void message(std::string_view text, std::string_view caption, unsigned flags);

} // namespace kalmera
