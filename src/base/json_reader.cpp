/*
 * Turns JSON text into a tree of JsonValue and finds members in it. Boost.JSON's parser calls the
 * Builder's handlers as it meets each token; a finished value moves into the container on top of
 * the stack, or becomes the result when none is open. Both public parse functions share parseValue
 * and differ only in how they treat the text after the first value. The lookups then rely on keys
 * and items having the same index.
 */
#include "base/json_reader.h"

#include "base/utf8.h"

#include <boost/json/basic_parser_impl.hpp>

namespace kalmera {

namespace {

namespace json = boost::json;

// The parser keeps its own stack, so depth costs no recursion; this only bounds a hostile answer's memory.
constexpr std::size_t maxDepth = 4096;

// Runs on joined text, so a character split between two pieces is still decoded whole. Each step
// uses at least one byte, even an invalid one, so the loop ends.
std::string validUtf8(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t at = 0; at < raw.size();) at += appendUtf8OrReplacement(out, raw, at);
    return out;
}

// Builds a JsonValue from the parser's events; containers being filled wait on `open`.
struct Builder {
    // basic_parser requires these limits of its handler; the largest size_t leaves lengths in
    // effect unbounded.
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    std::vector<JsonValue> open;
    std::string part; // a string, key or number arriving in pieces
    JsonValue result;

    void add(JsonValue value) {
        if (open.empty()) {
            result = std::move(value);
            return;
        }
        open.back().items.push_back(std::move(value)); // an object's key came first, in on_key
    }
    // The handlers return true to let the parser go on; false would stop it.
    bool scalar(JsonValue::Kind kind, std::string text = {}, bool boolean = false) {
        JsonValue v;
        v.kind = kind;
        v.text = std::move(text);
        v.boolean = boolean;
        add(std::move(v));
        return true;
    }
    bool begin(JsonValue::Kind kind) {
        JsonValue v;
        v.kind = kind;
        open.push_back(std::move(v));
        return true;
    }
    bool end() {
        // The container leaves the stack before add runs, so that add puts it into its parent, or
        // into `result`, and not into itself.
        JsonValue done = std::move(open.back());
        open.pop_back();
        add(std::move(done));
        return true;
    }
    std::string take(std::string_view last) {
        part.append(last);
        // Leaves `part` empty for the next token; otherwise the texts of successive tokens would
        // run together.
        return std::exchange(part, {});
    }

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_object_begin(json::error_code&) { return begin(JsonValue::Kind::Object); }
    bool on_object_end(std::size_t, json::error_code&) { return end(); }
    bool on_array_begin(json::error_code&) { return begin(JsonValue::Kind::Array); }
    bool on_array_end(std::size_t, json::error_code&) { return end(); }
    bool on_key_part(json::string_view s, std::size_t, json::error_code&) { return part.append(s), true; }
    bool on_key(json::string_view s, std::size_t, json::error_code&) {
        // The key goes to the innermost open object before its value arrives, and a repeated key
        // is stored again, so keys[i] keeps naming items[i].
        open.back().keys.push_back(validUtf8(take(s)));
        return true;
    }
    bool on_string_part(json::string_view s, std::size_t, json::error_code&) { return part.append(s), true; }
    bool on_string(json::string_view s, std::size_t, json::error_code&) {
        return scalar(JsonValue::Kind::String, validUtf8(take(s)));
    }
    bool on_number_part(json::string_view s, json::error_code&) { return part.append(s), true; }
    // The converted number is ignored in all three number handlers and its text kept: 1.50 stays
    // "1.50".
    bool on_int64(std::int64_t, json::string_view s, json::error_code&) {
        return scalar(JsonValue::Kind::Number, take(s));
    }
    bool on_uint64(std::uint64_t, json::string_view s, json::error_code&) {
        return scalar(JsonValue::Kind::Number, take(s));
    }
    bool on_double(double, json::string_view s, json::error_code&) { return scalar(JsonValue::Kind::Number, take(s)); }
    bool on_bool(bool b, json::error_code&) { return scalar(JsonValue::Kind::Bool, {}, b); }
    bool on_null(json::error_code&) { return scalar(JsonValue::Kind::Null); }
    // Comments are refused by the default options, but basic_parser needs these handlers to
    // compile.
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }
};

// Parses the first value of `text`; `rest` receives what follows it.
Expected<JsonValue> parseValue(std::string_view text, std::string_view& rest) {
    json::parse_options options;
    options.max_depth = maxDepth;
    options.allow_invalid_utf8 = true; // replaced by U+FFFD above, not refused
    json::basic_parser<Builder> parser(options);
    json::error_code ec;
    // false says that no more input follows, so a text that breaks off inside a value is an error
    // and not a wait for the rest.
    size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (ec) return fail("json: " + ec.message());
    rest = text.substr(used);
    return std::move(parser.handler().result);
}

} // namespace

Error jsonTypeError(JsonValue::Kind kind, std::string_view into) {
    // Indexed by the enum's value: the names must stay in the order of JsonValue::Kind.
    static constexpr std::string_view names[] = {"null", "boolean", "number", "string", "array", "object"};
    return Error{"json: cannot read " + std::string(names[int(kind)]) + " into " + std::string(into), nullptr};
}

Expected<JsonValue> parseJson(std::string_view text) {
    std::string_view rest;
    auto value = parseValue(text, rest);
    // A failed parse passes on its own error. After a good one, "{} \n" is accepted and "{} x" is
    // not.
    if (value && rest.find_first_not_of(" \t\r\n") != std::string_view::npos)
        return fail("json: " + json::make_error_code(json::error::extra_data).message());
    return value;
}

Expected<JsonValue> parseFirstJsonValue(std::string_view text) {
    std::string_view rest;
    return parseValue(text, rest);
}

// Walks backwards, so the last of several equal names wins, and an exact match anywhere beats one
// that differs in case. Among "Id", "id", "ID", the key "id" finds the second and "iD" the third.
// A value that is no object has no keys and gives null. The pointer leads into `object` and must
// not outlive it.
const JsonValue* findMember(const JsonValue& object, std::string_view key) {
    const JsonValue* alike = nullptr;
    for (size_t i = object.keys.size(); i-- > 0;) {
        if (object.keys[i] == key) return &object.items[i];
        if (!alike && equalsIgnoringAsciiCase(object.keys[i], key)) alike = &object.items[i];
    }
    return alike;
}

// The field is written only after the type check, so a default set by the caller survives an error
// too.
Status readString(const JsonValue& object, std::string_view key, std::string& field) {
    const JsonValue* v = findMember(object, key);
    if (!v || v->kind == JsonValue::Kind::Null) return {};
    if (v->kind != JsonValue::Kind::String)
        return std::unexpected(jsonTypeError(v->kind, "text field \"" + std::string(key) + "\""));
    field = v->text;
    return {};
}

// Only true and false are accepted: 1 or "true" in quotes is an error that names the field.
Status readBool(const JsonValue& object, std::string_view key, bool& field) {
    const JsonValue* v = findMember(object, key);
    if (!v || v->kind == JsonValue::Kind::Null) return {};
    if (v->kind != JsonValue::Kind::Bool)
        return std::unexpected(jsonTypeError(v->kind, "boolean field \"" + std::string(key) + "\""));
    field = v->boolean;
    return {};
}

} // namespace kalmera
