#pragma once

#include <string>

namespace kalmera {

// Whether this process runs as the LocalSystem account (a deployment tool's service): it has
// no desktop shell of its own.
bool runsAsSystem();

// Whether this process's token is elevated (an administrator's full token). Asked of the token
// itself: the shell's own check would load the shell into every start.
bool tokenIsElevated();

// The user a process's token belongs to, as the bytes of its SID; empty when it cannot be read.
std::string tokenUser(void* process);

// The text form of a SID given as its bytes ("S-1-5-21-…"); empty when it is none.
std::string sidText(const std::string& sid);

// The text of the SID of the user this process runs as; empty when it cannot be read.
std::string userSid();

// The Windows session this process runs in.
unsigned long currentSessionId();

// "10.0.19045": the version and build Windows reports, whatever the exe's manifest says.
std::string windowsVersion();

} // namespace kalmera
