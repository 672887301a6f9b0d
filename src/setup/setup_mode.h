#pragma once

#include "platform/error.h"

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
};

// Installs the launcher; every outcome is told in a message box. `elevatedRun`: the first
// argument was "--install-elevated".
void setupMode(bool elevatedRun);
void setupMode(const SetupSystem& system);

// Asks Windows to start `path` again with administrator rights and "--install-elevated".
Status elevate(std::string_view path);

// A modal message box with the product's caption and no owner window.
void message(std::string_view text, std::string_view caption, unsigned flags);

} // namespace kalmera
