/*
 * Looks up and sets headers by a linear scan that ignores ASCII letter case, cuts the query off a
 * target, and builds JSON answers on top of setHeader.
 */
#include "webui/http.h"

#include "base/utf8.h"

namespace kalmera::webui {

std::string Request::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (equalsIgnoringAsciiCase(n, name)) return v;
    return {};
}

bool Request::hasHeader(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (equalsIgnoringAsciiCase(n, name)) return true;
    return false;
}

// Without a '?', find gives npos and substr keeps the whole target; "/connect?a=1" becomes
// "/connect".
std::string Request::path() const { return target.substr(0, target.find('?')); }

void Response::setHeader(std::string name, std::string value) {
    for (auto& [n, v] : headers)
        if (equalsIgnoringAsciiCase(n, name)) {
            // A name already present keeps its place and spelling and takes the new value, so no
            // duplicate is added.
            v = std::move(value);
            return;
        }
    headers.emplace_back(std::move(name), std::move(value));
}

std::string Response::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (equalsIgnoringAsciiCase(n, name)) return v;
    return {};
}

Response jsonResponse(int status, const std::map<std::string, JsonScalar>& members) {
    Response response;
    response.status = status;
    response.setHeader("Content-Type", "application/json");
    response.body = writeJsonObject(members) + "\n";
    return response;
}

} // namespace kalmera::webui
