#pragma once

#include "base/error.h"
#include "platform/handle.h"

#include <chrono>
#include <optional>
#include <string_view>

namespace kalmera {

// The event `name` of this user in this session (see userEvent): `owned` when this process made
// it now; empty when another process of the user made it first, which this call has then woken.
// An error when an object of that name is someone else's: it claims nothing.
struct Claim {
    UniqueHandle owned;
};
Expected<Claim> claimSessionEvent(std::string_view name);

// Blocks until a later claim of the same name wakes the owner, or until `deadline`; false when
// the deadline came first or the wait failed.
bool waitForWake(const UniqueHandle& event, std::chrono::steady_clock::time_point deadline);

// A manual-reset event `name` of this session, made now by this process; null when the name is
// taken (another program made it first) or cannot be made.
UniqueHandle makeSessionEvent(std::string_view name);

// Sets the event `name` of this session that another process made; false when there is none
// this process may set.
bool setSessionEvent(std::string_view name);

// An unnamed manual-reset event, by which one thread tells another to stop waiting.
UniqueHandle makeStopEvent();
void setEvent(const UniqueHandle& event);

// Blocks until `event` is set (true) or `stop` is (false); `event` wins when both are.
bool waitForEventUnless(const UniqueHandle& event, const UniqueHandle& stop);

} // namespace kalmera
