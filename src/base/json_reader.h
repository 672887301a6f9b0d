#pragma once

#include "base/error.h"

#include <string>
#include <string_view>
#include <vector>

namespace kalmera {

// One parsed JSON value. Numbers keep their text, so a caller reads one (a download's
// "size") by its own rules and no value is rounded on the way.
struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text; // a string's value, or a number's text
    std::vector<JsonValue> items; // array elements, or object member values
    std::vector<std::string> keys; // object member names, one per item

    bool isObject() const { return kind == Kind::Object; }
};

// Parses exactly one JSON value; anything but white space after it is an error. Nesting
// may go thousands of levels deep; invalid UTF-8 in strings becomes U+FFFD.
Expected<JsonValue> parseJson(std::string_view text);

// Parses the first JSON value of `text` and ignores whatever follows it.
Expected<JsonValue> parseFirstJsonValue(std::string_view text);

// The member named `key`, or failing that one named alike but for letter case; the last
// one when names repeat. Null when there is none.
const JsonValue* findMember(const JsonValue& object, std::string_view key);

// Reads a field: an absent or null member leaves it as it is; another type is an error.
Status readString(const JsonValue& object, std::string_view key, std::string& field);
Status readBool(const JsonValue& object, std::string_view key, bool& field);

// "json: cannot read <kind> into <into>": a member or document of the wrong type.
Error jsonTypeError(JsonValue::Kind kind, std::string_view into);

} // namespace kalmera
