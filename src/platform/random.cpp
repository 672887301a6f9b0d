#include "platform/random.h"

#include "platform/systemdll.h"

#include <windows.h>
#include <bcrypt.h>

#include <vector>

namespace kalmera {

namespace {

LazyDll bcrypt{L"bcrypt.dll"};
LazyFunction<decltype(::BCryptGenRandom)> genRandom{bcrypt, "BCryptGenRandom"};

} // namespace

Expected<std::string> randomHex(size_t bytes) {
    auto generate = genRandom.get();
    if (!generate) return fail("bcrypt.dll: BCryptGenRandom missing");
    std::vector<unsigned char> random(bytes);
    if (!BCRYPT_SUCCESS(generate(nullptr, random.data(), ULONG(random.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return fail("BCryptGenRandom failed");
    constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : random) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

} // namespace kalmera
