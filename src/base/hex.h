#pragma once

#include <span>
#include <string>

namespace kalmera {

// The bytes as lower-case hexadecimal, two digits each.
inline std::string lowerHex(std::span<const unsigned char> bytes) {
    constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

} // namespace kalmera
