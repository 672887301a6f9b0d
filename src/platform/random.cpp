#include "platform/random.h"

#include "base/hex.h"

#include <windows.h>

#include <vector>

namespace kalmera {

namespace {

// RtlGenRandom, the system's cryptographic generator that the C runtime's rand_s draws on, in
// advapi32, which every start loads anyway: bcrypt.dll would bring its whole crypto library
// into the page's start for sixteen bytes.
using GenRandom = BOOLEAN(WINAPI*)(void* buffer, ULONG length);

GenRandom genRandom() {
    HMODULE advapi32 = GetModuleHandleW(L"advapi32.dll");
    return advapi32
               ? reinterpret_cast<GenRandom>(reinterpret_cast<void*>(GetProcAddress(advapi32, "SystemFunction036")))
               : nullptr;
}

} // namespace

Expected<std::string> randomHex(size_t bytes) {
    const GenRandom generate = genRandom();
    if (!generate) return fail("advapi32.dll: SystemFunction036 missing");
    std::vector<unsigned char> random(bytes);
    if (!generate(random.data(), ULONG(random.size()))) return fail("RtlGenRandom failed");
    return lowerHex(random);
}

} // namespace kalmera
