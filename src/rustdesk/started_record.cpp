#include "rustdesk/started_record.h"

#include "base/utf8.h"
#include "core/layout.h"
#include "platform/paths.h"
#include "platform/registry.h"

#include <charconv>
#include <string>

namespace kalmera {

namespace {

constexpr std::string_view recordKey = "Software\\KALMERA\\Assistenza Remota";
constexpr std::string_view recordValue = "RustDesk avviato";
constexpr std::string_view placedValue = "Configurazione scritta";
// The unpacked program's place, whichever user's local application-data folder holds it.
constexpr std::string_view unpackedTail = "\\rustdesk\\rustdesk.exe";

// "<id> <start> <image>"; nullopt when the text is not one.
std::optional<RunningProcess> parseRecord(std::string_view text) {
    RunningProcess process;
    // A missing first space carries npos over to the second, so the one test below covers both.
    const size_t first = text.find(' '), second = first == std::string_view::npos ? first : text.find(' ', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const auto id = std::from_chars(text.data(), text.data() + first, process.id);
    const auto started = std::from_chars(text.data() + first + 1, text.data() + second, process.started);
    // from_chars stops at the first non-digit without an error, so the end pointers must match
    // too: "41x" would otherwise pass as 41.
    if (id.ec != std::errc() || id.ptr != text.data() + first || started.ec != std::errc() ||
        started.ptr != text.data() + second)
        return std::nullopt;
    // The image comes last and takes all the rest, so a path with spaces stays whole.
    process.image = std::string(text.substr(second + 1));
    return process;
}

bool isRustDeskImage(const std::string& image) {
    if (samePath(image, managedRustDesk())) return true;
    // The length test keeps the subtraction below from wrapping around on a short path.
    return image.size() > unpackedTail.size() &&
           equalsIgnoringAsciiCase(std::string_view(image).substr(image.size() - unpackedTail.size()), unpackedTail);
}

} // namespace

void recordStartedRustDesk(const RunningProcess& process) {
    (void)writeVolatileUserValue(recordKey, recordValue,
                                 std::to_string(process.id) + " " + std::to_string(process.started) + " " +
                                     process.image);
}

std::vector<RunningProcess> recordedRustDesk() {
    std::vector<RunningProcess> found;
    for (const auto& [user, text] : everyUsersValue(recordKey, recordValue)) {
        auto process = parseRecord(text);
        if (!process || !isRustDeskImage(process->image)) continue;
        // One that cannot be opened cannot be ended either: listed, it is told as not ended.
        if (stillRunning(*process) ? processUser(*process) == user : existsUnopenable(*process))
            found.push_back(*process);
    }
    return found;
}

std::optional<RunningProcess> thisUsersStartedRustDesk() {
    const auto text = userValue(recordKey, recordValue);
    if (!text) return std::nullopt;
    auto process = parseRecord(*text);
    if (!process || !isRustDeskImage(process->image)) return std::nullopt;
    return process;
}

void noteConfigurationPlaced(SystemTime time) {
    (void)writeVolatileUserValue(recordKey, placedValue, std::to_string(time));
}

std::optional<SystemTime> configurationPlacedAt() {
    const auto text = userValue(recordKey, placedValue);
    SystemTime time = 0;
    // A stored 0 counts as no note, like a missing or unreadable value.
    if (!text || std::from_chars(text->data(), text->data() + text->size(), time).ec != std::errc() || time == 0)
        return std::nullopt;
    return time;
}

} // namespace kalmera
