#pragma once

#include "base/error.h"

#include <functional>
#include <string_view>

namespace kalmera {

// Serves the assistance page on loopback, opens the browser on it, then calls `pageOpened`,
// and ends the process when the lifetime is over. Returns only when the listener cannot be
// opened.
Error startLocalUI(const std::function<void()>& pageOpened = {});

// Asks Windows to open `address` in the default browser; failures are ignored.
void openBrowser(std::string_view address);

} // namespace kalmera
