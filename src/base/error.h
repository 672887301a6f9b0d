#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace kalmera {

// What kind of failure an error is, so that the words a person reads can be chosen by it and
// never by its text. Other: the text is already meant for the person (the launcher's own
// sentences, the support service's own reasons) or has no kind of its own.
enum class FailureKind {
    Other,
    NameLookup,
    Connection,
    Timeout,
    Proxy, // `about` names the proxy
    CertificateDate, // the server's certificate is expired or not yet valid
    SecureChannel, // any other TLS or certificate failure
    HttpStatus, // a refusal without words of its own; `status` holds it
    UnreadableAnswer, // a success status whose body is not the expected answer
    RateLimited, // a public service's limit on requests from this network
};

// One failure: the technical text, the failure it wraps, if any, and its kind.
struct Error {
    std::string text;
    std::shared_ptr<const Error> cause;
    FailureKind kind = FailureKind::Other;
    int status = 0;
    std::string about;
};

template <class T>
using Expected = std::expected<T, Error>;

// Nothing on success, else one error.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string_view text) { return std::unexpected(Error{std::string(text), nullptr}); }

inline std::unexpected<Error> fail(FailureKind kind, std::string_view text, int status = 0) {
    return std::unexpected(Error{std::string(text), nullptr, kind, status, {}});
}

// "prefix: inner text", keeping the inner error reachable as the cause.
inline Error wrap(std::string_view prefix, Error inner) {
    std::string text = std::string(prefix) + ": " + inner.text;
    return Error{std::move(text), std::make_shared<const Error>(std::move(inner))};
}

} // namespace kalmera
