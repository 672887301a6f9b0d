// The support service's answers: an accepted code's, and a refusal's body for its words.
#include "service/authorize_answer.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    (void)kalmera::decodeAuthResponse(body);
    const kalmera::Error refused = kalmera::refusal(503, body);
    // The technician's excerpt stays short whatever the body.
    if (refused.kind == kalmera::FailureKind::HttpStatus && refused.text.size() > 4 * 200 + 16) __builtin_trap();
    return 0;
}
