#pragma once

#include <string>
#include <string_view>

namespace kalmera::service {

// "https://<support host><path>?tenant=<tenant>"
std::string supportAddress(std::string_view path);

} // namespace kalmera::service
