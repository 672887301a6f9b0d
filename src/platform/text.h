#pragma once

#include <string>
#include <string_view>

namespace kalmera {

// UTF-8 inside, UTF-16 at the Windows API. Invalid input becomes U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// Letter case ignored under simple case folding; nothing else normalised.
bool equalIgnoringCase(std::wstring_view a, std::wstring_view b);

} // namespace kalmera
