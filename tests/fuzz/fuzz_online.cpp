// The rendezvous server's answer to the online question: plain TCP with no key, so anyone on the
// path can write it.
#include "rustdesk/online_codec.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view received(reinterpret_cast<const char*>(data), size);
    if (auto states = kalmera::onlineStates(received))
        for (std::size_t peer = 0; peer <= states->size() * 8; ++peer) (void)kalmera::markedOnline(*states, peer);
    // Whatever arrives as an ID is framed back whole: the frame header covers every length.
    const std::string frame = kalmera::onlineRequestFrame(received, {std::string(received)});
    if (frame.size() < 2 * size) __builtin_trap();
    return 0;
}
