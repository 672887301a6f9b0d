#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kalmera {

// The arguments after the program name of a Windows command line, split by the rules of
// CommandLineToArgvW (which lives in SHELL32, not worth loading for this): a quoted program
// name ends at its closing quote, another at the first blank; then blanks separate arguments, quotes group,
// 2n backslashes before a quote give n and the quote groups, 2n+1 give n and a literal quote,
// and "" inside quotes is a literal quote.
std::vector<std::string> commandLineArguments(std::string_view line);

} // namespace kalmera
