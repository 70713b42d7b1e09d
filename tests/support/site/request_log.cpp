/*
 * Turns an answered request into a JSON record and appends it as one line to the file whose
 * descriptor RequestLog owns. log_entry works without an open log; append writes to the descriptor
 * that open stored, and does nothing before open succeeds or after close.
 */
#include "request_log.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>

namespace vorda::test_site {

namespace {

// Bodies and header values are logged as text; bytes that are not UTF-8 become U+FFFD.
std::string as_text(const std::string& bytes) {
    char* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string text(valid);
    g_free(valid);
    return text;
}

}  // namespace

nlohmann::json log_entry(const Request& request, const Response& response, int64_t time_ms) {
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] : request.headers) headers[as_text(name)] = as_text(value);
    nlohmann::json entry = {
        {"method", request.method},
        {"path", as_text(request.path)},
        {"query", as_text(request.query)},
        {"headers", std::move(headers)},
        {"body", as_text(request.body)},
        {"status", response.status},
        {"time_ms", time_ms},
    };
    // Runs last, so an extra field named "status" replaces the one built above.
    for (const auto& [key, value] : response.log_fields.items()) entry[key] = value;
    return entry;
}

RequestLog::~RequestLog() {
    close();
}

bool RequestLog::open(const std::string& path) {
    close();
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    return m_fd >= 0;
}

void RequestLog::append(const nlohmann::json& entry) {
    if (m_fd < 0) return;
    // JSON escapes newlines inside strings, so the compact dump stays on one line; the replace
    // handler keeps a method that is not UTF-8 from throwing.
    std::string line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    line += '\n';
    size_t written = 0;
    // A short write resumes where it stopped: 40 of 100 bytes written leaves 60 for the next pass.
    while (written < line.size()) {
        ssize_t n = ::write(m_fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        written += static_cast<size_t>(n);
    }
}

void RequestLog::close() {
    if (m_fd >= 0) {
        fsync(m_fd);
        ::close(m_fd);
        m_fd = -1;
    }
}

}  // namespace vorda::test_site
