#pragma once

#include "base/error.h"

#include <cstddef>
#include <string>

namespace kalmera {

// `bytes` bytes from the system's cryptographic random generator, as lower-case hexadecimal.
Expected<std::string> randomHex(size_t bytes);

} // namespace kalmera
