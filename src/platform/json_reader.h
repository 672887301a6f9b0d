#pragma once

#include "platform/error.h"

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace kalmera {

// Parses exactly one JSON value; anything but white space after it is an error.
Expected<boost::json::value> parseJson(std::string_view text);

// Parses the first JSON value of `text` and ignores whatever follows it.
Expected<boost::json::value> parseFirstJsonValue(std::string_view text);

// The member whose key is `key`, or failing that one equal but for letter case; null when absent.
const boost::json::value* findMember(const boost::json::object& object, std::string_view key);

// Reads a text field: absent or null leaves it empty; another type is an error naming the field.
Status readString(const boost::json::object& object, std::string_view key, std::string& field);
Status readBool(const boost::json::object& object, std::string_view key, bool& field);

} // namespace kalmera
