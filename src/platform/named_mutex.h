#pragma once

#include "platform/handle.h"

#include <chrono>
#include <optional>
#include <string_view>

namespace kalmera {

// The named mutex `name`, now held by this process until the handle closes; nothing when
// another process holds it (or created it and still has it open).
std::optional<UniqueHandle> acquireNamedMutex(std::string_view name);

// The named mutex `name`, opened (made when missing) without taking it: while the handle is
// open the object exists, so nobody else can create it as its first holder.
UniqueHandle openNamedMutex(std::string_view name);

// Waits up to `timeout` until this thread holds `mutex`; one left by a holder that ended
// counts as taken.
bool takeNamedMutex(const UniqueHandle& mutex, std::chrono::milliseconds timeout);

// Whether another process has the named mutex; a mutex this process may not open (made by
// an elevated process) counts as there.
bool namedMutexExists(std::string_view name);

} // namespace kalmera
