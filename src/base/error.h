#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace kalmera {

// What kind of failure an error is, so that the words a person reads can be chosen by it and
// never by its text. Other: a technical text with no kind of its own, told under a sentence
// chosen by where it happened.
enum class FailureKind {
    Other,
    Worded, // the text is already the words for the person; its cause, if any, the details
    NameLookup,
    Connection,
    Timeout,
    Proxy, // `about` names the proxy
    CertificateDate, // the server's certificate is expired or not yet valid
    SecureChannel, // any other TLS or certificate failure
    HttpStatus, // a refusal without words of its own; `status` holds it
    UnreadableAnswer, // a success status whose body is not the expected answer
    RateLimited, // a public service's limit on requests from this network
    DownloadRefused, // the download site (or a filter on the way) refused; `status` holds it
};

// One failure: the technical text, the failure it wraps, if any, and its kind.
struct Error {
    std::string text;
    std::shared_ptr<const Error> cause;
    FailureKind kind = FailureKind::Other;
    int status = 0;
    std::string about;
    unsigned long code = 0; // the Windows or WinHTTP error code, if one caused it
};

template <class T>
using Expected = std::expected<T, Error>;

// Nothing on success, else one error.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string_view text) { return std::unexpected(Error{std::string(text), nullptr}); }

inline std::unexpected<Error> fail(FailureKind kind, std::string_view text, int status = 0) {
    return std::unexpected(Error{std::string(text), nullptr, kind, status, {}});
}

// Words for the person; `details`, if any, is the technical failure behind them.
inline std::unexpected<Error> failSaying(std::string_view words) {
    return std::unexpected(Error{std::string(words), nullptr, FailureKind::Worded});
}
inline std::unexpected<Error> failSaying(std::string_view words, Error details) {
    return std::unexpected(
        Error{std::string(words), std::make_shared<const Error>(std::move(details)), FailureKind::Worded});
}

// "prefix: inner text", keeping the inner error reachable as the cause.
inline Error wrap(std::string_view prefix, Error inner) {
    std::string text = std::string(prefix) + ": " + inner.text;
    return Error{std::move(text), std::make_shared<const Error>(std::move(inner))};
}

} // namespace kalmera
