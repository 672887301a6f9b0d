/*
 * Writes flat JSON objects of texts and booleans. Keys and text values both pass through
 * jsonString, the one place that escapes; the sorted order comes from std::map.
 */
#include "base/json_writer.h"

#include "base/utf8.h"

namespace kalmera {

namespace {

constexpr char hex[] = "0123456789abcdef";

void appendEscape(std::string& out, unsigned c) {
    out += "\\u00";
    out += hex[(c >> 4) & 0xF];
    out += hex[c & 0xF];
}

} // namespace

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        // Without the cast, a signed char would make bytes from 0x80 up negative, and they would
        // pass for control characters.
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            i += appendUtf8OrReplacement(out, text, i);
            // Skips the ++i below, as i has already moved past the whole sequence.
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
        case '>':
        case '&': appendEscape(out, c); break;
        default:
            if (c < 0x20)
                appendEscape(out, c);
            else
                out += char(c);
        }
        ++i;
    }
    out += '"';
    return out;
}

std::string writeJsonObject(const std::map<std::string, JsonScalar>& members) {
    std::string out = "{";
    for (const auto& [key, value] : members) {
        // Anything beyond the opening brace means that a member came before.
        if (out.size() > 1) out += ',';
        out += jsonString(key);
        out += ':';
        if (auto text = std::get_if<std::string>(&value))
            out += jsonString(*text);
        else
            out += std::get<bool>(value) ? "true" : "false";
    }
    out += '}';
    return out;
}

} // namespace kalmera
