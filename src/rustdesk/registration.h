#pragma once

#include "platform/clock.h"

#include <string>
#include <string_view>

namespace kalmera {

// The name under which RustDesk records its registration with the server that its
// custom-rendezvous-server option names: that option with ":21116" added when it names no port,
// cut to its first dot-separated label, unless that label is a number or there is no dot (the
// whole host and port then).
std::string registrationPrefix(std::string_view customRendezvousServer);

// Whether RustDesk.toml's [keys_confirmed] table holds `true` for `prefix`, in any TOML spelling
// of the key. Read leniently: a file cut short while RustDesk writes it reads as not confirmed.
bool confirmedIn(std::string_view toml, std::string_view prefix);

// RustDesk's record of its registration, RustDesk.toml beside the user's RustDesk2.toml, as one
// reading found it. RustDesk writes it when the server accepts it (and when a conflict gives it a
// new ID), never when nothing changed, and also at its start for reasons of its own (a new key
// pair, an ID it could not decrypt), keeping every flag. It is only ever read here: a file
// RustDesk cannot parse costs the PC its ID.
struct RegistrationRecord {
    bool confirmed = false; // registered with the server of `prefix`
    SystemTime written = 0; // when RustDesk last wrote it; 0 when there is no file to read
    std::string bytes; // the whole file, to tell whether it moved between two readings
    SystemTime readAt = 0; // when this reading began
};
RegistrationRecord readRegistrationRecord(std::string_view prefix);

// Whether two readings found the same file: RustDesk stores the record on every change of its
// ID, so an unmoved record means an unchanged ID.
bool sameRecord(const RegistrationRecord& a, const RegistrationRecord& b);

} // namespace kalmera
