#pragma once

#include "platform/handle.h"

#include <chrono>
#include <optional>
#include <string_view>

namespace kalmera {

// The event `name` of this user session, made now by this process, which owns it; nullopt when
// another process of the session made it first, which this call has then woken.
std::optional<UniqueHandle> claimSessionEvent(std::string_view name);

// Blocks until a later claim of the same name wakes the owner, or until `deadline`; false when
// the deadline came first or the wait failed.
bool waitForWake(const UniqueHandle& event, std::chrono::steady_clock::time_point deadline);

} // namespace kalmera
