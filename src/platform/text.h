#pragma once

#include <string>
#include <string_view>

namespace kalmera {

// UTF-8 inside, UTF-16 at the Windows API. Invalid input becomes U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// Console output of child programs arrives in the OEM code page.
std::string oemToUtf8(std::string_view oem);

// White space trimmed at both ends as Unicode defines it (blanks, tabs, line breaks, no-break spaces...).
std::string trimUnicodeSpace(std::string_view utf8);

// Letter case ignored under simple case folding; nothing else normalised.
bool equalIgnoringCase(std::wstring_view a, std::wstring_view b);

// Equal but for the letter case of A-Z (header names, JSON member names, host names).
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Length of the valid UTF-8 sequence that starts at text[at] (overlong forms, surrogates
// and values past U+10FFFF are not valid), or 0 when there is none.
size_t utf8SequenceLength(std::string_view text, size_t at);

// Appends the UTF-8 sequence at text[at], or U+FFFD for an invalid byte; returns the bytes used.
size_t appendUtf8OrReplacement(std::string& out, std::string_view text, size_t at);

} // namespace kalmera
