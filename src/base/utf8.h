#pragma once

#include <string>
#include <string_view>

namespace kalmera {

// White space trimmed at both ends as Unicode defines it (blanks, tabs, line breaks, no-break spaces...).
std::string trimUnicodeSpace(std::string_view utf8);

// Equal but for the letter case of A-Z (header names, JSON member names, host names).
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// The text with A-Z in lower case, every other byte as it was.
std::string asciiLower(std::string_view text);

// Length of the valid UTF-8 sequence that starts at text[at] (overlong forms, surrogates
// and values past U+10FFFF are not valid), or 0 when there is none.
size_t utf8SequenceLength(std::string_view text, size_t at);

// Appends the UTF-8 sequence at text[at], or U+FFFD for an invalid byte; returns the bytes used.
size_t appendUtf8OrReplacement(std::string& out, std::string_view text, size_t at);

// The readable text of a body that may be a web page: markup, style and script removed, each
// run of white space one blank, trimmed, at most `characters` characters (invalid bytes
// become U+FFFD).
std::string textExcerpt(std::string_view body, size_t characters);

} // namespace kalmera
