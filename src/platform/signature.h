#pragma once

#include "base/error.h"
#include "platform/files.h"

#include <string_view>

namespace kalmera {

// The open file's Authenticode signature verifies (WinVerifyTrust, on the handle) and its signer's
// certificate has the SHA-1 thumbprint `signer` (hex, any case). An error says which failed.
Status checkSignature(const File& file, std::string_view path, std::string_view signer);

} // namespace kalmera
