#pragma once

#include "base/error.h"
#include "platform/handle.h"

#include <string>
#include <string_view>

namespace kalmera {

// Named objects of this session that only this user's own processes share. The name carries the
// user's SID, the object is made with the user as its owner and an access list for the user
// alone, and an object of that name that anyone else made is never used: another account in the
// session, or a program that made it first to silence or slow the launcher.

// A user object: made now by this process, or already there and this user's own.
struct UserObject {
    UniqueHandle handle;
    bool existed = false;
};

// "Local\<name> <SID>".
std::string userObjectName(std::string_view name);

// An auto-reset event, not set; an error naming why when the object is someone else's or cannot
// be had.
Expected<UserObject> userEvent(std::string_view name);

// A mutex, not taken; an error as for userEvent.
Expected<UserObject> userMutex(std::string_view name);

} // namespace kalmera
