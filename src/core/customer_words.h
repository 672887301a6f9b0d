#pragma once

#include "base/error.h"
#include "platform/clock.h"

#include <string>
#include <string_view>

namespace kalmera {

// What a person reads for a failure. A failure of a kind the customer can act on (the network,
// a proxy, the PC's clock, the support service's state) leads with one Italian sentence chosen
// by its kind, or its cause's, then "Dettagli per il tecnico: " and the technical text on a line
// of its own. Any other text passes unchanged: the launcher's own sentences and the support
// service's own reasons are already meant for the person.
std::string forCustomer(const Error& failure, SystemTime now);

// "sentence", then "Dettagli per il tecnico: " and `details` on a line of their own.
std::string withDetails(std::string_view sentence, std::string_view details);

// As above, judged by the PC's clock now.
std::string forCustomer(const Error& failure);

// The clock is more than two days behind the day the built commit was made: it cannot be right.
bool clockCannotBeRight(SystemTime now);

} // namespace kalmera
