/*
 * Turns JSON text into a tree of JsonValue by recursive descent, and reads typed fields out of
 * that tree. parseJson and parseFirstJsonValue start a Parser at depth 1; value() picks the rule
 * from the first character, and object() and array() call it again one level deeper. All rules
 * share one cursor, at_, into a view of the caller's text, so that text must outlive the parse. An
 * error is handed up through each level and no partial tree comes back. An object is held as two
 * parallel vectors, keys and items, which findMember searches.
 */
#include "platform/json_reader.h"

#include "platform/text.h"

namespace kalmera {

namespace {

// Deep enough for every document the launcher reads; deeper input is hostile.
constexpr int maxDepth = 64;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Encodes one code point in one to four bytes by its range. The caller must already have replaced
// surrogates, which would be encoded here like other values.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC, for example, becomes E2 82 AC: the top four bits, then two groups of six.
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Each token rule starts with at_ on the token's first character and, when it succeeds, leaves it
// just past the last one.
class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    Expected<JsonValue> value(int depth) {
        skipSpace();
        if (at_ >= s_.size()) return endOfInput();
        // Checked before descending, which bounds the recursion and so the stack. A scalar counts
        // as a level too: 64 nested arrays pass when the innermost is empty, but a number inside
        // it would be at depth 65 and fails.
        if (depth > maxDepth) return fail("json: nesting deeper than " + std::to_string(maxDepth) + " levels");
        JsonValue v;
        char c = s_[at_];
        if (c == '{') return object(depth);
        if (c == '[') return array(depth);
        if (c == '"') {
            auto text = string();
            if (!text) return std::unexpected(text.error());
            v.kind = JsonValue::Kind::String;
            v.text = std::move(*text);
            return v;
        }
        if (c == '-' || isDigit(c)) return number();
        for (auto [word, kind, truth] : {std::tuple{"true", JsonValue::Kind::Bool, true},
                                         std::tuple{"false", JsonValue::Kind::Bool, false},
                                         std::tuple{"null", JsonValue::Kind::Null, false}}) {
            std::string_view w = word;
            // Only the word itself is compared. In "truex" the value ends after "true", and the
            // "x" is left to whoever reads on: closeOrComma() or end().
            if (s_.substr(at_, w.size()) == w) {
                at_ += w.size();
                v.kind = kind;
                v.boolean = truth;
                return v;
            }
            // Text that ends inside a word, such as "tr", is reported as cut short, while "trx" is
            // a syntax error.
            if (w.substr(0, s_.size() - at_) == s_.substr(at_)) return endOfInput(); // a cut literal
        }
        return syntaxError();
    }

    // What may follow the value: nothing but white space.
    Status end() {
        skipSpace();
        if (at_ < s_.size()) return fail("json: extra data after the value at offset " + std::to_string(at_));
        return {};
    }

private:
    std::unexpected<Error> endOfInput() const { return fail("json: unexpected end of input"); }
    // The offset is wherever at_ stands, so a rule must leave it on the offending character before
    // calling this.
    std::unexpected<Error> syntaxError() const { return fail("json: syntax error at offset " + std::to_string(at_)); }

    void skipSpace() {
        while (at_ < s_.size() && isSpace(s_[at_])) ++at_;
    }

    // Expects `c` after optional white space.
    Status expect(char c) {
        skipSpace();
        if (at_ >= s_.size()) return endOfInput();
        if (s_[at_] != c) return syntaxError();
        ++at_;
        return {};
    }

    // After an element: true at the closing bracket, false at a comma, else an error.
    Expected<bool> closeOrComma(char close) {
        skipSpace();
        if (at_ >= s_.size()) return endOfInput();
        char c = s_[at_++];
        if (c == close) return true;
        if (c == ',') return false;
        // Steps back onto the unexpected character so that the error gives its offset and not the
        // next one.
        --at_;
        return syntaxError();
    }

    Expected<JsonValue> object(int depth) {
        JsonValue v;
        v.kind = JsonValue::Kind::Object;
        ++at_;
        skipSpace();
        // The empty object is settled before the loop, because the loop demands a key each time
        // round. That is also why {"a":1,} fails at its closing brace.
        if (at_ < s_.size() && s_[at_] == '}') {
            ++at_;
            return v;
        }
        for (;;) {
            skipSpace();
            if (at_ >= s_.size()) return endOfInput();
            if (s_[at_] != '"') return syntaxError();
            auto key = string();
            if (!key) return std::unexpected(key.error());
            if (auto colon = expect(':'); !colon) return std::unexpected(colon.error());
            auto member = value(depth + 1);
            if (!member) return member;
            // Both vectors grow together, and only once the member has parsed, so keys[i] always
            // belongs to items[i]. A repeated key is stored again, not merged.
            v.keys.push_back(std::move(*key));
            v.items.push_back(std::move(*member));
            auto closed = closeOrComma('}');
            if (!closed) return std::unexpected(closed.error());
            if (*closed) return v;
        }
    }

    Expected<JsonValue> array(int depth) {
        JsonValue v;
        v.kind = JsonValue::Kind::Array;
        ++at_;
        skipSpace();
        // As in object(), only an empty array may close here; after a comma value() must find an
        // item, so [1,] is a syntax error.
        if (at_ < s_.size() && s_[at_] == ']') {
            ++at_;
            return v;
        }
        for (;;) {
            auto item = value(depth + 1);
            if (!item) return item;
            v.items.push_back(std::move(*item));
            auto closed = closeOrComma(']');
            if (!closed) return std::unexpected(closed.error());
            if (*closed) return v;
        }
    }

    // Checks the number's grammar and keeps its spelling as text. Nothing is converted, so 1e999
    // cannot overflow and long fractions lose no digits.
    Expected<JsonValue> number() {
        size_t start = at_;
        if (s_[at_] == '-') ++at_;
        if (at_ >= s_.size()) return endOfInput();
        // A leading zero stands alone: in "01" the number ends after the 0, and the 1 is left for
        // the caller to refuse or ignore.
        if (s_[at_] == '0') {
            ++at_;
        } else if (isDigit(s_[at_])) {
            while (at_ < s_.size() && isDigit(s_[at_])) ++at_;
        } else {
            return syntaxError();
        }
        if (at_ < s_.size() && s_[at_] == '.') {
            ++at_;
            // A point needs a digit after it: "1." at the end of the text is cut input, "1.x" a
            // syntax error. The exponent below follows the same rule.
            if (at_ >= s_.size()) return endOfInput();
            if (!isDigit(s_[at_])) return syntaxError();
            while (at_ < s_.size() && isDigit(s_[at_])) ++at_;
        }
        if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
            ++at_;
            if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
            if (at_ >= s_.size()) return endOfInput();
            if (!isDigit(s_[at_])) return syntaxError();
            while (at_ < s_.size() && isDigit(s_[at_])) ++at_;
        }
        JsonValue v;
        v.kind = JsonValue::Kind::Number;
        v.text = std::string(s_.substr(start, at_ - start));
        return v;
    }

    Expected<unsigned> hex4() {
        if (at_ + 4 > s_.size()) return endOfInput();
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            char c = s_[at_ + i];
            unsigned digit = isDigit(c) ? unsigned(c - '0')
                             : (c >= 'a' && c <= 'f') ? unsigned(c - 'a' + 10)
                             : (c >= 'A' && c <= 'F') ? unsigned(c - 'A' + 10)
                                                      : 16u;
            if (digit == 16) return fail("json: invalid \\u escape at offset " + std::to_string(at_));
            value = value * 16 + digit;
        }
        at_ += 4;
        return value;
    }

    // Invalid UTF-8 and lone surrogates become U+FFFD, as the text is read, not refused.
    Expected<std::string> string() {
        std::string out;
        // Skips the opening quote, which the callers have already seen.
        ++at_;
        while (at_ < s_.size()) {
            auto c = static_cast<unsigned char>(s_[at_]);
            if (c == '"') {
                ++at_;
                return out;
            }
            if (c < 0x20) return fail("json: control character in string at offset " + std::to_string(at_));
            if (c >= 0x80) {
                // The returned count moves the cursor past the bytes just handled.
                at_ += appendUtf8OrReplacement(out, s_, at_);
                continue;
            }
            ++at_;
            if (c != '\\') {
                out += char(c);
                continue;
            }
            // A backslash as the last character leaves the loop and is reported as the end of
            // input.
            if (at_ >= s_.size()) break;
            char e = s_[at_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                auto unit = hex4();
                if (!unit) return std::unexpected(unit.error());
                char32_t code = *unit;
                if (code >= 0xD800 && code <= 0xDBFF && s_.substr(at_, 2) == "\\u") {
                    size_t back = at_;
                    at_ += 2;
                    auto low = hex4();
                    if (!low) return std::unexpected(low.error());
                    if (*low >= 0xDC00 && *low <= 0xDFFF) code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
                    else at_ = back;
                }
                // A surrogate still here, high or low, had no partner.
                appendUtf8(out, code >= 0xD800 && code <= 0xDFFF ? 0xFFFD : code);
                break;
            }
            default:
                // The escape letter has already been consumed, hence the minus one.
                return fail("json: invalid escape at offset " + std::to_string(at_ - 1));
            }
        }
        return endOfInput();
    }

    std::string_view s_;
    size_t at_ = 0;
};

// Builds messages such as: json: cannot read number into text field "name".
std::unexpected<Error> typeError(const JsonValue& v, std::string_view expected, std::string_view key) {
    return fail("json: cannot read " + std::string(jsonKindName(v.kind)) + " into " + std::string(expected) +
                " field \"" + std::string(key) + "\"");
}

} // namespace

std::string_view jsonKindName(JsonValue::Kind kind) {
    switch (kind) {
    case JsonValue::Kind::Null: return "null";
    case JsonValue::Kind::Bool: return "boolean";
    case JsonValue::Kind::Number: return "number";
    case JsonValue::Kind::String: return "string";
    case JsonValue::Kind::Array: return "array";
    case JsonValue::Kind::Object: return "object";
    }
    // Reached only when kind holds none of the enumerators.
    return "value";
}

// The same parser serves both calls because end() goes on from where value() stopped.
Expected<JsonValue> parseJson(std::string_view text) {
    Parser parser(text);
    auto v = parser.value(1);
    if (!v) return v;
    if (auto end = parser.end(); !end) return std::unexpected(end.error());
    return v;
}

// Without the end() check, "{} x" succeeds and gives the empty object.
Expected<JsonValue> parseFirstJsonValue(std::string_view text) { return Parser(text).value(1); }

// Searches from the back, so the last of several equal keys wins. An exact match anywhere beats
// one that differs in case: with "name" then "NAME", looking up "name" finds the first and "Name"
// the second. The pointer refers into `object` and lasts only as long as its items stay in place.
const JsonValue* findMember(const JsonValue& object, std::string_view key) {
    const JsonValue* alike = nullptr;
    for (size_t i = object.keys.size(); i-- > 0;) {
        if (object.keys[i] == key) return &object.items[i];
        if (!alike && equalsIgnoringAsciiCase(object.keys[i], key)) alike = &object.items[i];
    }
    return alike;
}

// An absent or null member succeeds and leaves `field` as it was, so a default set beforehand
// survives. A wrong type leaves it untouched as well.
Status readString(const JsonValue& object, std::string_view key, std::string& field) {
    const JsonValue* v = findMember(object, key);
    if (!v || v->kind == JsonValue::Kind::Null) return {};
    if (v->kind != JsonValue::Kind::String) return typeError(*v, "text", key);
    field = v->text;
    return {};
}

// Follows readString's rules and converts nothing: the text "true" or the number 1 is an error.
Status readBool(const JsonValue& object, std::string_view key, bool& field) {
    const JsonValue* v = findMember(object, key);
    if (!v || v->kind == JsonValue::Kind::Null) return {};
    if (v->kind != JsonValue::Kind::Bool) return typeError(*v, "boolean", key);
    field = v->boolean;
    return {};
}

} // namespace kalmera
