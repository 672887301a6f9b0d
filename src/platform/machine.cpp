#include "platform/machine.h"

#include "platform/systemdll.h"

#include <windows.h>

namespace kalmera {

namespace {

// Windows 10 1709 and later; before that there was no ARM64 Windows to run on.
LazyDll kernel32{L"kernel32.dll"};
LazyFunction<BOOL WINAPI(HANDLE, USHORT*, USHORT*)> isWow64Process2{kernel32, "IsWow64Process2"};

constexpr USHORT machineArm64 = 0xAA64; // IMAGE_FILE_MACHINE_ARM64

} // namespace

bool nativeMachineIsArm64() {
    USHORT process = 0, native = 0;
    auto ask = isWow64Process2.get();
    return ask && ask(GetCurrentProcess(), &process, &native) && native == machineArm64;
}

} // namespace kalmera
