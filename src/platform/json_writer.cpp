/*
 * Writes JSON text: jsonString quotes and escapes one string, and writeJsonObject uses it for the
 * keys and text values of a flat object. Bytes from 0x80 up are checked by validSequence and
 * replaced when malformed, so the output is valid UTF-8 whatever the input.
 */
#include "platform/json_writer.h"

namespace kalmera {

namespace {

constexpr char hex[] = "0123456789abcdef";

void appendEscape(std::string& out, unsigned c) {
    out += "\\u00";
    out += hex[(c >> 4) & 0xF];
    out += hex[c & 0xF];
}

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
size_t validSequence(std::string_view s, size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes.
    size_t len = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return 0;
    char32_t c = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < len; ++k) {
        auto t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80) return 0;
        c = (c << 6) | (t & 0x3F);
    }
    // A longer form than needed is refused: C0 AF decodes to 0x2F, which fits in one byte.
    bool overlong = (len == 2 && c < 0x80) || (len == 3 && c < 0x800) || (len == 4 && c < 0x10000);
    bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    if (overlong || surrogate || c > 0x10FFFF) return 0;
    return len;
}

} // namespace

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            size_t len = validSequence(text, i);
            if (len == 0) {
                out += "\xEF\xBF\xBD";
                // Only one byte is skipped, so a valid character right after a bad byte survives.
                ++i;
            } else {
                out.append(text.substr(i, len));
                i += len;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        // JSON does not require these escapes; they keep markup characters out of the output.
        case '<': case '>': case '&': appendEscape(out, c); break;
        default:
            if (c < 0x20) appendEscape(out, c);
            else out += char(c);
        }
        ++i;
    }
    out += '"';
    return out;
}

std::string writeJsonObject(const std::map<std::string, JsonScalar>& members) {
    std::string out = "{";
    // The map iterates in key order, so equal members always give identical text.
    for (const auto& [key, value] : members) {
        if (out.size() > 1) out += ',';
        out += jsonString(key);
        out += ':';
        if (auto text = std::get_if<std::string>(&value)) out += jsonString(*text);
        else out += std::get<bool>(value) ? "true" : "false";
    }
    out += '}';
    return out;
}

} // namespace kalmera
