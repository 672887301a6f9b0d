#pragma once

#include "base/error.h"

#include <span>
#include <string>

namespace kalmera {

// The bytes of an RCDATA resource of the running executable; they stay valid for the whole run.
Expected<std::span<const char>> resourceBytes(int id);

// The icon group `groupId` of the running executable as an .ico file: the group's images in its
// order, each right after the directory or the image before it.
Expected<std::string> iconFile(int groupId);

} // namespace kalmera
