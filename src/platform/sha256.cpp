/*
 * Computes SHA-256 through BCrypt functions looked up at run time. start() checks the functions
 * that hashing needs and opens the algorithm and the hash, update() feeds bytes, and finishHex()
 * closes the sum and returns it as text. The handles live in a heap-allocated State, so moving a
 * Sha256 moves only the pointer, and the moved-from object must not be fed or finished.
 */
#include "platform/sha256.h"

#include "base/hex.h"

#include "platform/systemdll.h"
#include "platform/winerror.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdio>

namespace kalmera {

namespace {

LazyDll bcrypt{L"bcrypt.dll"};
LazyFunction<decltype(::BCryptOpenAlgorithmProvider)> openAlgorithm{bcrypt, "BCryptOpenAlgorithmProvider"};
LazyFunction<decltype(::BCryptCloseAlgorithmProvider)> closeAlgorithm{bcrypt, "BCryptCloseAlgorithmProvider"};
LazyFunction<decltype(::BCryptCreateHash)> createHash{bcrypt, "BCryptCreateHash"};
LazyFunction<decltype(::BCryptHashData)> hashData{bcrypt, "BCryptHashData"};
LazyFunction<decltype(::BCryptFinishHash)> finishHash{bcrypt, "BCryptFinishHash"};
LazyFunction<decltype(::BCryptDestroyHash)> destroyHash{bcrypt, "BCryptDestroyHash"};

Error statusError(NTSTATUS status) {
    char text[32];
    snprintf(text, sizeof text, "sha256: NTSTATUS 0x%08lX", static_cast<unsigned long>(status));
    return Error{text, nullptr};
}

} // namespace

// Frees the hash before the algorithm it was created from. Handles still null are skipped, so
// start() can return early after either step and leave the cleanup to this destructor.
struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash) destroyHash.get()(hash);
        if (algorithm) closeAlgorithm.get()(algorithm, 0);
    }
};

Expected<Sha256> Sha256::start() {
    if (!bcrypt.module() || !openAlgorithm.get() || !createHash.get() || !hashData.get() || !finishHash.get())
        return fail("bcrypt.dll: " + systemMessage(GetLastError()));
    auto state = std::make_unique<State>();
    // An NTSTATUS below zero is an error; zero and above are success.
    if (NTSTATUS s = openAlgorithm.get()(&state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0); s < 0)
        return std::unexpected(statusError(s));
    // With no buffer given for the hash object, BCrypt allocates and frees that memory itself.
    if (NTSTATUS s = createHash.get()(state->algorithm, &state->hash, nullptr, 0, nullptr, 0, 0); s < 0)
        return std::unexpected(statusError(s));
    return Sha256(std::move(state));
}

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where State is complete, because unique_ptr needs its destructor.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const char> bytes) {
    hashData.get()(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), ULONG(bytes.size()), 0);
}

std::string Sha256::finishHex() {
    // 256 bits are 32 bytes, which become 64 hexadecimal digits.
    unsigned char digest[32];
    finishHash.get()(state_->hash, digest, sizeof digest, 0);
    return lowerHex(digest);
}

} // namespace kalmera
