#pragma once

#include "base/error.h"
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
    std::function<void(std::string_view text, unsigned flags)> message;
    Expected<std::string> ownPath;
    // Started with "--install-elevated": the elevation was already asked for once.
    bool elevatedRun = false;
    // The machine's Program Files folder as Windows names it, never from a variable.
    std::function<std::string()> programFiles;
    // Runs the installation while showing its progress; unset, it simply runs.
    std::function<void(const std::function<void(const ui::ShowProgress&)>&)> withProgress;
};

// Held by the setup run that installs, for the whole of its work, and by a removal.
inline constexpr std::string_view setupMutexName = "Global\\KALMERA Assistenza Remota Setup";
// Held by a removal besides the setup mutex, so that a setup can tell what is in its way.
inline constexpr std::string_view removalMutexName = "Global\\KALMERA Assistenza Remota Removal";

// "Download del componente di assistenza: X MB di Y MB", or "X MB" alone with no total.
std::string downloadProgressLine(std::uint64_t received, std::optional<std::uint64_t> total);

// Installs the launcher; every outcome is told in a message box. `elevatedRun`: the first
// argument was "--install-elevated".
void setupMode(bool elevatedRun);
void setupMode(const SetupSystem& system);

// What a failed request for administrator rights says before the system's own text.
inline constexpr std::string_view elevationFailedText = "impossibile richiedere i privilegi amministratore";

// Asks Windows to start `path` again with administrator rights and "--install-elevated".
Status elevate(std::string_view path);

// As elevate, with the given command-line parameters.
Status elevateWith(std::string_view path, std::string_view parameters);

// What an elevated run that still lacks administrator rights shows instead of asking again.
std::string elevationRequiredText();

// A modal message box with the product's caption and no owner window.
void message(std::string_view text, std::string_view caption, unsigned flags);

} // namespace kalmera
