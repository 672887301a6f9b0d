#include "base/utf8.h"

namespace kalmera {

namespace {

bool isUnicodeSpace(char32_t c) {
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
    }
}

// Decodes the valid UTF-8 sequence at s[i] into c and returns its length; 0 when there is
// none (overlong forms, surrogates and values past U+10FFFF included).
size_t decodeUtf8(std::string_view s, size_t i, char32_t& c) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the length: 110 (6) two bytes, 1110 (14) three, 11110 (30)
    // four. A continuation byte such as 0x80 cannot start a character and gives 0.
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return 0;
    // Keeps the lead byte's payload; each later byte adds six bits. C3 A8 gives 3, then 3 << 6 |
    // 0x28 = 0xE8, è.
    c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < len; ++k) {
        auto t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80) return 0;
        c = (c << 6) | (t & 0x3F);
    }
    // A value that would fit a shorter form is refused: C0 80 would otherwise decode to 0.
    bool overlong = (len == 2 && c < 0x80) || (len == 3 && c < 0x800) || (len == 4 && c < 0x10000);
    if (overlong || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
    return len;
}

// One character for scanning: an invalid byte reads as U+FFFD and takes one byte.
size_t decodeAt(std::string_view s, size_t i, char32_t& c) {
    size_t len = decodeUtf8(s, i, c);
    // A failed decode may leave a partial value in c, so it is overwritten.
    if (len == 0) c = 0xFFFD;
    return len == 0 ? 1 : len;
}

} // namespace

std::string trimUnicodeSpace(std::string_view s) {
    size_t begin = 0;
    while (begin < s.size()) {
        char32_t c;
        size_t len = decodeAt(s, begin, c);
        if (!isUnicodeSpace(c)) break;
        begin += len;
    }
    // `end` moves only past characters that are not space, so inner blanks stay and trailing ones
    // fall away. Text of nothing but space leaves begin at the size and gives an empty string.
    size_t end = begin;
    for (size_t i = begin; i < s.size();) {
        char32_t c;
        size_t len = decodeAt(s, i, c);
        i += len;
        if (!isUnicodeSpace(c)) end = i;
    }
    return std::string(s.substr(begin, end - begin));
}

std::string asciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return lower;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Bytes outside A-Z must match exactly, so È and è differ.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

size_t utf8SequenceLength(std::string_view s, size_t i) {
    char32_t ignored;
    return decodeUtf8(s, i, ignored);
}

size_t appendUtf8OrReplacement(std::string& out, std::string_view text, size_t at) {
    size_t len = utf8SequenceLength(text, at);
    if (len == 0) {
        // The three bytes of U+FFFD. Only one input byte is used, so a broken sequence can give
        // several of them.
        out += "\xEF\xBF\xBD";
        return 1;
    }
    out.append(text.substr(at, len));
    return len;
}

namespace {

// Where the element that opens at `at` ("<style", "<script") ends, past its closing tag; npos
// when it is no such element.
size_t skipElement(std::string_view body, size_t at) {
    for (std::string_view name : {"style", "script"}) {
        const std::string_view opening = body.substr(at + 1, name.size());
        if (!equalsIgnoringAsciiCase(opening, name)) continue;
        // Closing tags of other names, such as "</b>" within a script, are passed over.
        for (size_t close = body.find("</", at); close != std::string_view::npos; close = body.find("</", close + 2))
            if (equalsIgnoringAsciiCase(body.substr(close + 2, name.size()), name)) {
                size_t end = body.find('>', close);
                return end == std::string_view::npos ? body.size() : end + 1;
            }
        // An element that is never closed takes the rest of the body with it.
        return body.size();
    }
    return std::string_view::npos;
}

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

} // namespace

std::string textExcerpt(std::string_view body, size_t characters) {
    std::string text;
    for (size_t at = 0; at < body.size();) {
        if (body[at] == '<') {
            size_t end = skipElement(body, at);
            if (end == std::string_view::npos) {
                end = body.find('>', at);
                end = end == std::string_view::npos ? body.size() : end + 1;
            }
            // The blank keeps words apart that only a tag separated: "a<br>b" becomes "a b".
            text += ' ';
            at = end;
        } else {
            text += isAsciiSpace(body[at]) ? ' ' : body[at];
            ++at;
        }
    }
    std::string excerpt;
    size_t taken = 0;
    const std::string trimmed = trimUnicodeSpace(text);
    for (size_t at = 0; at < trimmed.size() && taken < characters;) {
        // Further blanks of a run are skipped before counting, so they use up none of the limit.
        if (trimmed[at] == ' ' && !excerpt.empty() && excerpt.back() == ' ') {
            ++at;
            continue;
        }
        at += appendUtf8OrReplacement(excerpt, trimmed, at);
        ++taken;
    }
    // The limit can fall just after a blank, which is trimmed here.
    return trimUnicodeSpace(excerpt);
}

} // namespace kalmera
