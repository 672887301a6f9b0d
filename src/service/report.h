#pragma once

#include <string>
#include <string_view>

namespace kalmera {

// The JSON body of a session report, members in sorted order.
std::string sessionReportBody(std::string_view hostname, std::string_view remoteId, std::string_view code);

// Tells the support service which RustDesk ID and computer belong to the session. True when
// it was delivered: a 2xx answer whose body was read to its end within the deadline. Best
// effort otherwise: no retry, nothing shown.
bool reportSession(std::string_view sessionToken, std::string_view code, std::string_view remoteId);

} // namespace kalmera
