#pragma once

#include <string_view>

namespace kalmera::webui {

// The header in which the page sends the secret it found in its address's fragment. Only the
// page the launcher opened knows it: any other program on the PC (of any user: loopback is
// shared) cannot start a session.
inline constexpr std::string_view pageSecretHeader = "X-Kalmera-Pagina";

// Whether `presented` is `secret`, compared in a time that does not depend on where they differ.
bool isPageSecret(std::string_view presented, std::string_view secret);

} // namespace kalmera::webui
