// The site's request log: one JSON object per line, appended as each request is answered.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "router.h"

namespace vorda::test_site {

// The log line of one request: method, path, query, headers, body (as text), time_ms, and the
// response's extra log fields.
nlohmann::json log_entry(const Request& request, const Response& response, int64_t time_ms);

class RequestLog {
public:
    RequestLog() = default;
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    // Opens `path` for appending; false (with errno set) when it cannot.
    bool open(const std::string& path);
    // Appends one line with a single write so that readers never see half of it.
    void append(const nlohmann::json& entry);
    void close();

private:
    int m_fd = -1;
};

}  // namespace vorda::test_site
