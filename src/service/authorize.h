#pragma once

#include "base/error.h"
#include "service/authorize_answer.h"

#include <string>
#include <string_view>

namespace kalmera {

// Asks the support service to authorize the code; on success token, host and key are all set.
Expected<authResponse> authorize(std::string_view code);

} // namespace kalmera
