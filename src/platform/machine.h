#pragma once

namespace kalmera {

// Whether Windows runs on an ARM64 processor, where x64 programs run under emulation; asked of
// the system itself (IsWow64Process2's native machine), never of this process's own build.
bool nativeMachineIsArm64();

} // namespace kalmera
