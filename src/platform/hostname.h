#pragma once

#include <string>

namespace kalmera {

// This computer's physical DNS host name; empty when the system cannot tell it.
std::string physicalHostName();

} // namespace kalmera
