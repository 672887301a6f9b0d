#pragma once

#include <string>

namespace kalmera {

// The first usable RustDesk executable among the known places; empty when none is.
std::string findExistingRustDesk();

// The managed copy when usable, otherwise what findExistingRustDesk finds.
std::string remoteBinary();

// Where RustDesk's released exe unpacks the real program and runs it from: the user's local
// application-data folder + "rustdesk\rustdesk.exe", the same for every portable RustDesk.
std::string unpackedRustDesk();

} // namespace kalmera
