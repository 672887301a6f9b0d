/*
 * Checks a presented page secret against the expected one.
 */
#include "webui/page_secret.h"

namespace kalmera::webui {

bool isPageSecret(std::string_view presented, std::string_view secret) {
    if (secret.empty() || presented.size() != secret.size()) return false;
    unsigned char difference = 0;
    // Differing bits gather without an early exit, so one mismatch anywhere leaves `difference`
    // nonzero.
    for (size_t i = 0; i < secret.size(); ++i) difference |= (unsigned char)(presented[i] ^ secret[i]);
    return difference == 0;
}

} // namespace kalmera::webui
