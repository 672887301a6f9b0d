#pragma once

namespace kalmera {

// The exit codes Windows Installer gives, which deployment tools read from setup and removal.
inline constexpr int exitDone = 0;
inline constexpr int exitCancelled = 1602; // the user said No (at the elevation prompt or to the question)
inline constexpr int exitFailed = 1603;
inline constexpr int exitAnotherInstallation = 1618;
inline constexpr int exitRestartNeeded = 3010;

} // namespace kalmera
