#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace kalmera {

// `real`, or in test builds only the seconds that the environment variable names: tests
// cannot wait 45 minutes for a lifetime or 30 for a download bound.
std::chrono::seconds boundOrTestOverride(std::string_view variable, std::chrono::seconds real);

// In test builds only, with KALMERA_TEST_UNELEVATED set: a run the user started reads as one
// without administrator rights (Wine gives every process a full administrator's token), so the
// hand-over to an elevated copy runs for real. Always false otherwise.
bool testReadsUnelevated();

// In test builds only: the folder KALMERA_TEST_PROGRAM_FILES names, standing in for the machine's
// Program Files (the known folder is the whole prefix's; each test installs in a folder of its
// own). Empty otherwise.
std::string testProgramFiles();

// In test builds only: the RustDesk release tag KALMERA_TEST_RUSTDESK_VERSION names, standing in
// for the build's pinned one (one build cannot be configured for every case). Empty otherwise.
std::string testRustDeskVersion();

// In test builds only: the address KALMERA_TEST_RESOLVE names, at which every RustDesk server is
// asked (as a hosts file would make it: tests name servers that no resolver knows). Empty
// otherwise.
std::string testResolvedAddress();

} // namespace kalmera
