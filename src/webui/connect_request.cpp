#include "webui/connect_request.h"

#include "base/json_reader.h"

namespace kalmera::webui {

namespace {

constexpr size_t bodyLimit = 4096;

std::string asciiDigits(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits += c;
    return digits;
}

} // namespace

std::string postedCode(std::string_view body) {
    auto value = parseFirstJsonValue(body.substr(0, bodyLimit));
    if (!value || !value->isObject()) return {};
    std::string code;
    if (!readString(*value, "code", code)) return {};
    return asciiDigits(code);
}

} // namespace kalmera::webui
