// The RustDesk stand-in's registration with its rendezvous server and its record of it,
// RustDesk.toml beside RustDesk2.toml, shaped like RustDesk's own (rendezvous_mediator.rs and
// hbb_common's config.rs).
#pragma once

#include <string>

// The ID this RustDesk holds: the one RustDesk.toml stores, else the digits of the
// KALMERA_DOUBLE_RUSTDESK_STDOUT setting (the ID RustDesk would make from the network card).
std::string currentId();

// The ID RustDesk.toml stores; empty when it stores none.
std::string storedId();

// As RustDesk's configuration load: a record without a salt (none at all, on a first start) gets
// one and is stored at once, every flag kept.
void completeRecordAtLoad();

// Registers over UDP, as RustDesk does by default, with the server that the
// custom-rendezvous-server option `server` names, on a thread of its own for the life of the
// process. KALMERA_DOUBLE_RUSTDESK_RESOLVE, when set, is the address every host name resolves
// to, as a hosts file would make it.
void registerInBackground(const std::string& server);
