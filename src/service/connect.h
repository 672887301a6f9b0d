#pragma once

#include "base/error.h"
#include "platform/running_processes.h"

#include <mutex>

#include <string>
#include <string_view>

namespace kalmera {

// From the support code to a running RustDesk on this session's server, with the ID
// reported to the support service. Returns the sentence for the user or one error: the
// launcher's own words, or the support service's failure as it happened. Every step goes to the
// run's log.
Expected<std::string> connect(std::string_view code);

// What the page may show of a connect that is taking long (RustDesk still reaching the
// server); empty when there is nothing to add to its own words.
std::string connectProgress();

// Held by a connect from RustDesk's restart to its ID; whatever else ends RustDesk waits for it.
std::unique_lock<std::mutex> holdConnects();

// Tells the connects, under holdConnects, that `ended` no longer runs: if it served a server,
// that server still calls its ID online for a while, from its own registration.
void noteRustDeskEnded(const std::vector<RunningProcess>& ended);

} // namespace kalmera
