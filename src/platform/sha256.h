#pragma once

#include "base/error.h"

#include <memory>
#include <span>
#include <string>

namespace kalmera {

// SHA-256 by BCrypt (loaded from System32 at first use), fed piece by piece.
class Sha256 {
public:
    static Expected<Sha256> start();
    Sha256(Sha256&&) noexcept;
    ~Sha256();

    void update(std::span<const char> bytes);
    // The digest in lower-case hexadecimal; the hash cannot be fed afterwards.
    std::string finishHex();

    struct State;

private:
    explicit Sha256(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace kalmera
