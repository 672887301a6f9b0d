#pragma once

#include "platform/handle.h"

#include <optional>
#include <string_view>

namespace kalmera {

// The named mutex `name`, now held by this process until the handle closes; nothing when
// another process holds it (or created it and still has it open).
std::optional<UniqueHandle> acquireNamedMutex(std::string_view name);

// Whether another process has the named mutex; a mutex this process may not open (made by
// an elevated process) counts as there.
bool namedMutexExists(std::string_view name);

} // namespace kalmera
