#pragma once

#include <string_view>

namespace kalmera {

// Asks the desktop shell of this session (Explorer) to start `path` with `arguments`: the
// program then runs as the logged-on user with the shell's own, unelevated token, whatever
// this process's rights. False when no shell runs here or it refused; nothing is started then.
bool startFromDesktopShell(std::string_view path, std::string_view arguments);

} // namespace kalmera
