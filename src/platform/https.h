#pragma once

#include "base/error.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kalmera {

struct HttpsRequest {
    std::string method;
    std::string url; // https:// only
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body; // sent with its length stated in advance
};

struct HttpsExchange; // the WinHTTP handles and the state their callback shares

// An answer whose headers have arrived. Its body is read within what is left of the
// request's deadline; destroying the response closes it.
class HttpsResponse {
public:
    HttpsResponse(HttpsResponse&&) noexcept;
    HttpsResponse& operator=(HttpsResponse&&) noexcept;
    ~HttpsResponse();

    int status() const { return status_; }
    // The Content-Length the answer announced, if any.
    std::optional<std::uint64_t> contentLength() const;
    // The value of the answer's header `name`, if it has one.
    std::optional<std::string> header(std::string_view name) const;

    // From now on the body is bounded by `idle`, the longest wait for its next bytes, and by
    // `total` from this call, instead of the request's deadline: a large file on a slow line.
    void setBodyBounds(std::chrono::milliseconds idle, std::chrono::milliseconds total);
    // Reads up to buffer.size() bytes of the body; 0 at its end.
    Expected<size_t> read(std::span<char> buffer);
    // The body up to its end or its first `limit` bytes, whichever comes first.
    Expected<std::string> readBody(size_t limit);
    // Reads the rest of the body and drops it.
    Status skipBody();

private:
    friend class HttpsClient;
    HttpsResponse(std::unique_ptr<HttpsExchange> exchange, int status);
    std::unique_ptr<HttpsExchange> exchange_;
    int status_ = 0;
};

// WinHTTP with one deadline per request, from sending it to the end of its body, redirects
// included. Certificates are verified against the system's roots; only https:// addresses
// are fetched, redirect targets included; at most ten requests per exchange.
class HttpsClient {
public:
    // A stop requested through `stop` ends every wait of the exchange at once, with the error
    // "<METHOD> <url>: stopped"; the thread that waits closes the request.
    HttpsClient(std::chrono::milliseconds timeout, std::string userAgent, std::stop_token stop = {})
        : timeout_(timeout), userAgent_(std::move(userAgent)), stop_(std::move(stop)) {}

    // Fails with "<METHOD> <url>: <cause>" when no answer arrives.
    Expected<HttpsResponse> send(const HttpsRequest& request);

private:
    std::chrono::milliseconds timeout_;
    std::string userAgent_;
    std::stop_token stop_;
};

} // namespace kalmera
