#pragma once

#include "base/error.h"

#include <optional>
#include <string_view>

namespace kalmera {

// Shell and window functions, bound at their first call so that a run which needs none
// of them never loads their DLLs: setup and removal use them, interface mode only the
// message box for a failed start.
namespace ui {

// The message-box styles MB_ICONERROR and MB_ICONINFORMATION, each with one OK button; the
// values are checked against the Windows headers where the box is shown.
inline constexpr unsigned iconError = 16;
inline constexpr unsigned iconInformation = 64;

// Nobody sees, and so nobody answers, a window in session 0 (services, and a deployment agent
// under any account), on a window station without WSF_VISIBLE, or as LocalSystem: there a
// message box never returns.
bool seenOnDesktop(unsigned long session, bool visibleStation, bool localSystem);

// seenOnDesktop for this process, as Windows describes it.
bool windowsCanBeSeen();

// IsUserAnAdmin: does the process run with administrator rights?
bool isUserAnAdmin();

// ShellExecuteExW with the "runas" verb: asks Windows to start `path` elevated, then waits for
// the elevated process to end; its exit code, or nullopt when the user answered No at the
// elevation prompt.
Expected<std::optional<unsigned long>> runElevatedAndWait(std::string_view path, std::string_view parameters);

// A Yes/No message box with the question icon and no owner window; true for Yes only.
bool askYesNo(std::string_view question, std::string_view caption);

// MessageBoxW with no owner window; returns when the user has closed it.
void messageBox(std::string_view text, std::string_view caption, unsigned flags);

} // namespace ui
} // namespace kalmera
