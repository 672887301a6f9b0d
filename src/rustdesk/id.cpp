#include "rustdesk/id.h"

#include "platform/paths.h"
#include "platform/process.h"

#include <algorithm>
#include <thread>

namespace kalmera {

namespace {

constexpr int attempts = 6;
// RustDesk that never answers would otherwise hold the connect request for ever.
constexpr std::chrono::seconds runLimit{10};

// The white space of the pattern: tab, line feed, form feed, carriage return and blank.
bool isSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

// Matches (?m)^\s*(\d{6,20})\s*$ and keeps the leftmost match. From a line start the
// white space runs up to the first other character, which must begin a run of 6 to 20
// digits; after them only white space may follow before a line end or the end of output.
// The white space may span lines, so a line start inside a run already tried is skipped.
std::string rustDeskIDFromOutput(std::string_view output) {
    size_t lineStart = 0;
    while (lineStart <= output.size()) {
        size_t first = lineStart;
        while (first < output.size() && isSpace(output[first])) ++first;
        size_t end = first;
        while (end < output.size() && isDigit(output[end])) ++end;
        size_t digits = end - first;
        if (digits >= 6 && digits <= 20) {
            size_t after = end;
            bool lineEnds = false;
            while (after < output.size() && isSpace(output[after])) {
                if (output[after] == '\n') lineEnds = true;
                ++after;
            }
            if (lineEnds || after == output.size()) return std::string(output.substr(first, digits));
        }
        size_t next = output.find('\n', std::max(first, lineStart));
        if (next == std::string_view::npos) break;
        lineStart = next + 1;
    }
    return {};
}

namespace {

// While the output is still open only whole lines count: "123456" may be the start of "123456789\n".
bool holdsIdLine(std::string_view output) {
    size_t lastLineFeed = output.rfind('\n');
    return lastLineFeed != std::string_view::npos && !rustDeskIDFromOutput(output.substr(0, lastLineFeed + 1)).empty();
}

} // namespace

namespace {

// Runs "--get-id" up to six times, each within `runBound()`, with `pause()` after each miss; a run
// bound of 0 ends the query.
std::string queryId(std::string_view executable, const std::function<std::chrono::milliseconds()>& runBound,
                    const std::function<void()>& pause) {
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        const auto limit = runBound();
        if (limit <= std::chrono::milliseconds(0)) break;
        // RustDesk's released exe unpacks and starts the real program, which prints the ID
        // after the started exe has ended: the output is read until it closes or holds an ID.
        auto run = runChild(executable, {"--get-id"},
                            {.window = Window::Hidden,
                             .output = Output::Capture,
                             .timeLimit = limit,
                             .endTreeOnTimeout = true,
                             .enough = holdsIdLine,
                             .workingFolder = parentFolder(executable)});
        if (run) {
            if (std::string id = rustDeskIDFromOutput(run->output); !id.empty()) return id;
        }
        pause();
    }
    return {};
}

} // namespace

std::string rustDeskID(std::string_view executable, const std::function<void()>& pause) {
    return queryId(
        executable, [] { return std::chrono::milliseconds(runLimit); }, pause);
}

std::string rustDeskID(std::string_view executable) {
    return rustDeskID(executable, [] { std::this_thread::sleep_for(std::chrono::seconds(1)); });
}

std::string rustDeskID(std::string_view executable, std::chrono::milliseconds bound) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + bound;
    const auto left = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()); };
    return queryId(
        executable, [&] { return std::min<std::chrono::milliseconds>(left(), runLimit); },
        [&] {
            std::this_thread::sleep_for(std::clamp<std::chrono::milliseconds>(left(), {}, std::chrono::seconds(1)));
        });
}

} // namespace kalmera
