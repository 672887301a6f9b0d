#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace kalmera {

// One failure: the text the user will read, and the failure it wraps, if any.
struct Error {
    std::string text;
    std::shared_ptr<const Error> cause;
};

template <class T>
using Expected = std::expected<T, Error>;

// Nothing on success, else one error.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string_view text) { return std::unexpected(Error{std::string(text), nullptr}); }

// "prefix: inner text", keeping the inner error reachable as the cause.
inline Error wrap(std::string_view prefix, Error inner) {
    std::string text = std::string(prefix) + ": " + inner.text;
    return Error{std::move(text), std::make_shared<const Error>(std::move(inner))};
}

} // namespace kalmera
