#pragma once

#include <string>

namespace kalmera {

// The first usable RustDesk executable among the known places; empty when none is.
std::string findExistingRustDesk();

// The managed copy when usable, otherwise what findExistingRustDesk finds.
std::string remoteBinary();

} // namespace kalmera
