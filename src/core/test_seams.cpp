#include "core/test_seams.h"

#include "platform/files.h"

#include <string>

namespace kalmera {

std::chrono::seconds boundOrTestOverride([[maybe_unused]] std::string_view variable, std::chrono::seconds real) {
#ifdef KALMERA_TEST_SEAMS
    // An unset or empty variable leaves `real` in force; "5" gives five seconds.
    if (std::string s = environmentVariable(variable); !s.empty()) return std::chrono::seconds(std::stoi(s));
#endif
    return real;
}

bool testReadsUnelevated() {
#ifdef KALMERA_TEST_SEAMS
    return !environmentVariable("KALMERA_TEST_UNELEVATED").empty();
#else
    return false;
#endif
}

std::string testProgramFiles() {
#ifdef KALMERA_TEST_SEAMS
    return environmentVariable("KALMERA_TEST_PROGRAM_FILES");
#else
    return {};
#endif
}

std::string testRustDeskVersion() {
#ifdef KALMERA_TEST_SEAMS
    return environmentVariable("KALMERA_TEST_RUSTDESK_VERSION");
#else
    return {};
#endif
}

std::string testResolvedAddress() {
#ifdef KALMERA_TEST_SEAMS
    return environmentVariable("KALMERA_TEST_RESOLVE");
#else
    return {};
#endif
}

} // namespace kalmera
