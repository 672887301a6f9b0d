#pragma once

#include "base/error.h"

#include <string>
#include <string_view>

namespace kalmera {

// ERROR_ELEVATION_REQUIRED (the MinGW-w64 headers lack the name): the operation needs
// administrator rights.
inline constexpr unsigned long errorElevationRequired = 740;

// The system's text for a Windows error code in the user's language (or the one Windows falls
// back to), trailing line breaks removed, else "winapi error #N".
// `module` names a DLL whose message table holds the code (WinHTTP's errors).
std::string systemMessage(unsigned long code, void* module = nullptr);

// The thread's last error as an error value.
Error lastError();

// "<operation> <path>: <system text>", the form of every file operation's failure.
Error fileError(std::string_view operation, std::string_view path, unsigned long code);

} // namespace kalmera
