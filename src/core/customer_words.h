#pragma once

#include "base/error.h"
#include "platform/clock.h"

#include <string>
#include <string_view>

namespace kalmera {

// Where a failure happened: what a failure with no kind of its own is told as.
enum class FailurePlace { Installation, RustDeskPreparation, Configuration, Service, Interface };

// What a person reads for a failure: always an Italian sentence first. A failure of a kind the
// customer can act on (the network, a proxy, the PC's clock, the support service's state) leads
// with the sentence of its kind, or its cause's; one with no kind, with the general sentence of
// `place`; then "Dettagli per il tecnico: " and the technical text on a line of its own. Worded
// failures (the launcher's own sentences, the support service's own reasons) keep their words,
// with their cause, if any, as the details.
std::string forCustomer(const Error& failure, FailurePlace place, SystemTime now);

// As above, judged by the PC's clock now.
std::string forCustomer(const Error& failure, FailurePlace place);

// "sentence", then "Dettagli per il tecnico: " and `details` on a line of their own.
std::string withDetails(std::string_view sentence, std::string_view details);

// The page's words with where the log is at the end of their details line; words without
// details, or no log, stay as they are.
std::string withLogOnDetailsLine(std::string_view words, std::string_view logFile);

// A message box's words with where the log is on a line of its own at their end.
std::string withLogLine(std::string_view words, std::string_view logFile);

// The clock is more than two days behind the day the built commit was made: it cannot be right.
bool clockCannotBeRight(SystemTime now);

} // namespace kalmera
