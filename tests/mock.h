// Drives the mock support service that the test script starts on localhost:47443.
#pragma once

#include "support.h"

#include <boost/json.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace kalmera::testing {

struct RecordedRequest {
    std::string method, path, query, body;
    boost::json::object headers;
    std::string header(const std::string& name) const {
        for (const auto& h : headers)
            if (_stricmp(std::string(h.key()).c_str(), name.c_str()) == 0) return std::string(h.value().as_string());
        return {};
    }
};

class Mock {
public:
    Mock() : state_(buildFolder() + "\\mock") { reset(); }
    ~Mock() { reset(); }

    // Replaces the answers: a JSON object {"<path>": {"status":..., "body":..., ...}}.
    void script(const boost::json::object& routes) {
        boost::json::object root;
        root["routes"] = routes;
        writeAll(state_ + "\\script.json", boost::json::serialize(root));
    }

    std::vector<RecordedRequest> requests() const {
        std::vector<RecordedRequest> out;
        std::istringstream lines(readAll(state_ + "\\requests.jsonl"));
        for (std::string line; std::getline(lines, line);) {
            auto v = boost::json::parse(line).as_object();
            out.push_back({std::string(v["method"].as_string()), std::string(v["path"].as_string()),
                           std::string(v["query"].as_string()), std::string(v["body"].as_string()),
                           v["headers"].as_object()});
        }
        return out;
    }

    void reset() {
        DeleteFileW(widen(state_ + "\\requests.jsonl").c_str());
        DeleteFileW(widen(state_ + "\\script.json").c_str());
    }

private:
    std::string state_;
};

inline boost::json::object answer(int status, std::string body) { return {{"status", status}, {"body", body}}; }

} // namespace kalmera::testing
