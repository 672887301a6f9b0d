#pragma once

#include "base/json_writer.h"

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kalmera::webui {

// One request as the handlers see it: no sockets, so handlers are testable as plain functions.
struct Request {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name, ignoring letter case; empty when absent.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
    // The target without its query.
    std::string path() const;
};

struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    void setHeader(std::string name, std::string value);
    std::string header(std::string_view name) const;
};

// An answer whose body is a JSON object and a line feed, with its content type set.
Response jsonResponse(int status, const std::map<std::string, JsonScalar>& members);

} // namespace kalmera::webui
