#pragma once

#include "base/error.h"

#include <span>

namespace kalmera {

// The bytes of an RCDATA resource of the running executable; they stay valid for the whole run.
Expected<std::span<const char>> resourceBytes(int id);

} // namespace kalmera
