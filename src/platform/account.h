#pragma once

namespace kalmera {

// Whether this process runs as the LocalSystem account (a deployment tool's service, session
// 0): nobody sees its windows, and it has no desktop shell of its own.
bool runsAsSystem();

} // namespace kalmera
