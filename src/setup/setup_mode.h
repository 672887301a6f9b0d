#pragma once

namespace kalmera {

// Installs the launcher; every outcome is told in a message box.
void setupMode();

} // namespace kalmera
