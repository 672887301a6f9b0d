#pragma once

#include "base/error.h"
#include "platform/handle.h"

#include <string_view>

namespace kalmera {

// One privilege of this process's token enabled for the life of the scope, then put back as it
// was: a privilege left enabled would reach every later step and every child started meanwhile.
class ScopedPrivilege {
public:
    ScopedPrivilege(ScopedPrivilege&& other) noexcept = default;
    ScopedPrivilege& operator=(ScopedPrivilege&&) = delete;
    ScopedPrivilege(const ScopedPrivilege&) = delete;
    ScopedPrivilege& operator=(const ScopedPrivilege&) = delete;
    ~ScopedPrivilege();

    // Enables `name` ("SeDebugPrivilege"); an error when the token lacks it or cannot be changed.
    static Expected<ScopedPrivilege> enable(std::wstring_view name);

private:
    ScopedPrivilege(UniqueHandle token, unsigned long luidLow, long luidHigh, unsigned long previous)
        : token_(std::move(token)), luidLow_(luidLow), luidHigh_(luidHigh), previous_(previous) {}

    UniqueHandle token_; // empty once moved from
    unsigned long luidLow_;
    long luidHigh_;
    unsigned long previous_; // the attributes before the scope
};

} // namespace kalmera
