#include "rustdesk/id.h"

#include "platform/process.h"

#include <thread>

namespace kalmera {

namespace {

constexpr int attempts = 6;
// RustDesk that never answers would otherwise hold the connect request for ever.
constexpr std::chrono::seconds runLimit{10};

} // namespace

std::string rustDeskID(std::string_view executable, const std::function<void()>& pause) {
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        auto run = runChild(executable, {"--get-id"},
                            {.window = Window::Hidden, .output = Output::Capture, .timeLimit = runLimit});
        if (run) {
            if (std::string id = findRustDeskId(run->output); !id.empty()) return id;
        }
        pause();
    }
    return {};
}

std::string rustDeskID(std::string_view executable) {
    return rustDeskID(executable, [] { std::this_thread::sleep_for(std::chrono::seconds(1)); });
}

} // namespace kalmera
