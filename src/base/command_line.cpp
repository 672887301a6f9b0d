/*
 * Splits the line in one left-to-right pass over a single index: the program name is skipped
 * first, then each turn of the outer loop collects one argument up to a blank outside quotes.
 */
#include "base/command_line.h"

namespace kalmera {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

} // namespace

std::vector<std::string> commandLineArguments(std::string_view line) {
    size_t at = 0;
    // The program name: no escapes, quotes only group.
    if (at < line.size() && line[at] == '"') {
        const size_t close = line.find('"', at + 1);
        at = close == std::string_view::npos ? line.size() : close + 1; // what follows is the next argument
    } else {
        while (at < line.size() && !isBlank(line[at])) ++at;
    }

    std::vector<std::string> arguments;
    for (;;) {
        while (at < line.size() && isBlank(line[at])) ++at;
        // Blanks at the end of the line add no argument, while a bare "" adds an empty one, since
        // its quotes enter the loop below.
        if (at >= line.size()) return arguments;
        std::string argument;
        bool quoted = false;
        while (at < line.size() && (quoted || !isBlank(line[at]))) {
            // The run is counted before anything is copied, because its meaning depends on what
            // follows: before a quote, three backslashes give one and a literal quote; before a
            // letter, they stay three.
            size_t backslashes = 0;
            while (at < line.size() && line[at] == '\\') ++backslashes, ++at;
            if (at < line.size() && line[at] == '"') {
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    argument += '"';
                } else if (quoted && at + 1 < line.size() && line[at + 1] == '"') {
                    argument += '"';
                    ++at;
                } else {
                    quoted = !quoted;
                }
                ++at;
                continue;
            }
            argument.append(backslashes, '\\');
            if (at < line.size() && (quoted || !isBlank(line[at]))) argument += line[at++];
        }
        arguments.push_back(std::move(argument));
    }
}

} // namespace kalmera
