#pragma once

#include <string>
#include <string_view>

namespace kalmera::webui {

// The support code a "/connect" body posts: the `code` member of the first JSON value within the
// first 4 KiB, every character but the ASCII digits removed (a byte of a multi-byte character
// too); empty on any failure. The server caps the whole body before this sees it.
std::string postedCode(std::string_view body);

} // namespace kalmera::webui
