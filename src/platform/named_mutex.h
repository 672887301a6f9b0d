#pragma once

#include "platform/handle.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kalmera {

// Machine-wide locks between the launcher's elevated runs. `name` is bare: the lock lives in a
// private namespace that only Administrators at high integrity can create and only
// Administrators and SYSTEM can open, so no standard user's program can take it first. Where
// Windows lacks private namespaces (Wine 8), it is the Global\ mutex of that name.

// The lock `name`, now held by this process until the handle closes; nothing when another
// process holds it (or created it and still has it open), or when its namespace cannot be had.
std::optional<UniqueHandle> acquireNamedMutex(std::string_view name);

// The lock `name`, opened (made when missing) without taking it: while the handle is open the
// object exists, so nobody else can create it as its first holder.
UniqueHandle openNamedMutex(std::string_view name);

// Waits up to `timeout` until this thread holds `mutex`; one left by a holder that ended
// counts as taken.
bool takeNamedMutex(const UniqueHandle& mutex, std::chrono::milliseconds timeout);

// Whether another process has the lock; one this process may not open counts as there. An
// unelevated process cannot open the private namespace and sees no lock.
bool namedMutexExists(std::string_view name);

// What finding the locks' namespace asks of Windows; tests supply their own. Each returns a
// handle or null; `available` is false where Windows has no private namespaces.
struct LockNamespaceCalls {
    std::function<bool()> available;
    std::function<void*()> create; // made with its boundary and access list; null when it exists or fails
    std::function<void*()> open;
};

// The object name of lock `name`: "KALMERA\<name>" inside the private namespace, which the
// first call creates or opens and keeps open for the life of the process, or "Global\<name>"
// where namespaces are unavailable; empty when they exist but the namespace cannot be had.
std::string lockObjectName(std::string_view name, const LockNamespaceCalls& calls);

} // namespace kalmera
