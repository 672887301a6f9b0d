#include "platform/json_reader.h"

// The one translation unit that compiles Boost.JSON itself.
#include <boost/json/src.hpp>

namespace kalmera {

namespace {

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string describe(const boost::json::value& v) {
    switch (v.kind()) {
    case boost::json::kind::object: return "object";
    case boost::json::kind::array: return "array";
    case boost::json::kind::string: return "string";
    case boost::json::kind::bool_: return "bool";
    case boost::json::kind::null: return "null";
    default: return "number";
    }
}

std::unexpected<Error> jsonError(const boost::system::error_code& ec) { return fail("json: " + ec.message()); }

} // namespace

Expected<boost::json::value> parseJson(std::string_view text) {
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(text, ec);
    if (ec) return jsonError(ec);
    return v;
}

Expected<boost::json::value> parseFirstJsonValue(std::string_view text) {
    boost::json::parse_options options;
    options.allow_invalid_utf8 = true; // kept as it is: the digit filter drops it anyway
    boost::json::stream_parser parser({}, options);
    boost::system::error_code ec;
    parser.write_some(text.data(), text.size(), ec);
    if (!ec && !parser.done()) parser.finish(ec);
    if (ec) return jsonError(ec);
    return parser.release();
}

const boost::json::value* findMember(const boost::json::object& object, std::string_view key) {
    if (auto it = object.find(key); it != object.end()) return &it->value();
    for (const auto& member : object)
        if (equalsIgnoringAsciiCase(member.key(), key)) return &member.value();
    return nullptr;
}

Status readString(const boost::json::object& object, std::string_view key, std::string& field) {
    const boost::json::value* v = findMember(object, key);
    if (!v || v->is_null()) return {};
    if (!v->is_string())
        return fail("json: cannot read " + describe(*v) + " into text field \"" + std::string(key) + "\"");
    field = std::string(v->get_string());
    return {};
}

Status readBool(const boost::json::object& object, std::string_view key, bool& field) {
    const boost::json::value* v = findMember(object, key);
    if (!v || v->is_null()) return {};
    if (!v->is_bool())
        return fail("json: cannot read " + describe(*v) + " into boolean field \"" + std::string(key) + "\"");
    field = v->get_bool();
    return {};
}

} // namespace kalmera
