#include "rustdesk/online_codec.h"

#include <cstdint>

namespace kalmera {

namespace {

// Field numbers of RustDesk's rendezvous protocol (rendezvous.proto).
constexpr std::uint32_t onlineRequestField = 23;
constexpr std::uint32_t onlineResponseField = 24;
constexpr std::uint32_t idField = 1, peersField = 2, statesField = 1;
constexpr std::uint32_t varintType = 0, fixed64Type = 1, lengthType = 2, fixed32Type = 5;

void putVarint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out += char((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += char(value);
}

void putField(std::string& out, std::uint32_t field, std::string_view bytes) {
    putVarint(out, std::uint64_t(field) << 3 | lengthType);
    putVarint(out, bytes.size());
    out += bytes;
}

std::optional<std::uint64_t> takeVarint(std::string_view& in) {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64 && !in.empty(); shift += 7) {
        const auto byte = std::uint8_t(in.front());
        in.remove_prefix(1);
        value |= std::uint64_t(byte & 0x7F) << shift;
        if (!(byte & 0x80)) return value;
    }
    return std::nullopt;
}

// The length-delimited field `wanted` of a message; nullopt when it has none or is malformed.
std::optional<std::string_view> lengthField(std::string_view message, std::uint32_t wanted) {
    while (!message.empty()) {
        const auto key = takeVarint(message);
        if (!key) return std::nullopt;
        switch (*key & 7) {
        case varintType:
            if (!takeVarint(message)) return std::nullopt;
            break;
        case fixed64Type:
        case fixed32Type: {
            const size_t size = (*key & 7) == fixed64Type ? 8 : 4;
            if (message.size() < size) return std::nullopt;
            message.remove_prefix(size);
            break;
        }
        case lengthType: {
            const auto length = takeVarint(message);
            if (!length || *length > message.size()) return std::nullopt;
            const std::string_view value = message.substr(0, size_t(*length));
            message.remove_prefix(size_t(*length));
            if ((*key >> 3) == wanted) return value;
            break;
        }
        default: return std::nullopt;
        }
    }
    return std::nullopt;
}

// The header holds the length shifted left by two; its low two bits, plus one, its own size.
std::string frameHeader(size_t length) {
    std::uint32_t header = std::uint32_t(length) << 2;
    size_t size = 1;
    if (length > 0x3FFFFF)
        size = 4;
    else if (length > 0x3FFF)
        size = 3;
    else if (length > 0x3F)
        size = 2;
    header |= std::uint32_t(size - 1);
    std::string out;
    for (size_t i = 0; i < size; ++i) out += char(header >> (8 * i) & 0xFF);
    return out;
}

} // namespace

std::string onlineRequestFrame(std::string_view id, const std::vector<std::string>& peers) {
    std::string request;
    putField(request, idField, id);
    for (const auto& peer : peers) putField(request, peersField, peer);
    std::string message;
    putField(message, onlineRequestField, request);
    return frameHeader(message.size()) + message;
}

std::optional<std::string> onlineStates(std::string_view received) {
    while (!received.empty()) {
        const size_t headerSize = size_t(std::uint8_t(received[0]) & 3) + 1;
        if (received.size() < headerSize) return std::nullopt;
        std::uint32_t header = 0;
        for (size_t i = 0; i < headerSize; ++i) header |= std::uint32_t(std::uint8_t(received[i])) << (8 * i);
        const size_t length = header >> 2;
        if (received.size() - headerSize < length) return std::nullopt;
        const std::string_view message = received.substr(headerSize, length);
        received.remove_prefix(headerSize + length);
        if (auto response = lengthField(message, onlineResponseField))
            return std::string(lengthField(*response, statesField).value_or(std::string_view{}));
    }
    return std::nullopt;
}

bool markedOnline(std::string_view states, size_t index) {
    return index / 8 < states.size() && (std::uint8_t(states[index / 8]) >> (7 - index % 8) & 1);
}

} // namespace kalmera
