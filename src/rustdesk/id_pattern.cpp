#include "rustdesk/id.h"

#include <regex>

namespace kalmera {

namespace {

// Written out instead of \s and \d, whose classes std::regex widens beyond these characters.
constexpr const char* idPatternText = "^[\\t\\n\\f\\r ]*([0-9]{6,20})[\\t\\n\\f\\r ]*$";

const std::regex* idPattern = nullptr;

} // namespace

void compileIdPattern() {
    static const std::regex compiled(idPatternText, std::regex::ECMAScript | std::regex::multiline);
    idPattern = &compiled;
}

std::string findRustDeskId(std::string_view output) {
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_search(output.begin(), output.end(), match, *idPattern)) return {};
    return match[1].str();
}

} // namespace kalmera
