// The page's "/connect" body, which any local web page can send to loopback.
#include "webui/connect_request.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string code = kalmera::webui::postedCode({reinterpret_cast<const char*>(data), size});
    for (char c : code)
        if (c < '0' || c > '9') __builtin_trap(); // only digits ever reach the connect
    return 0;
}
