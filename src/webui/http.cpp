#include "webui/http.h"

namespace kalmera::webui {

namespace {

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

} // namespace

std::string Request::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (sameName(n, name)) return v;
    return {};
}

bool Request::hasHeader(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (sameName(n, name)) return true;
    return false;
}

std::string Request::path() const { return target.substr(0, target.find('?')); }

void Response::setHeader(std::string name, std::string value) {
    for (auto& [n, v] : headers)
        if (sameName(n, name)) {
            v = std::move(value);
            return;
        }
    headers.emplace_back(std::move(name), std::move(value));
}

std::string Response::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (sameName(n, name)) return v;
    return {};
}

} // namespace kalmera::webui
