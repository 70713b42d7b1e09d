#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorda/test/child.h"
#include "vorda/test/json_lines.h"
#include "vorda/test/temp_dir.h"

namespace vorda::test {

// The certificate and key that the test site serves (self-signed for localhost, 127.0.0.1, ::1),
// made when the build was configured.
std::filesystem::path test_certificate_file();
std::filesystem::path test_key_file();

struct TestSiteOptions {
    std::filesystem::path root = VORDA_TEST_FIXTURES_SITE_DIR;
    uint16_t port = 0;               // 0: a free port
    std::string host = "localhost";  // the host name url() uses
    std::filesystem::path cert = test_certificate_file();
    std::filesystem::path key = test_key_file();
    std::filesystem::path log{};  // empty: a log in a temporary folder
};

// GETs `url` over HTTPS as a browser would (accepting the test certificate) and answers the body;
// empty when the request fails.
std::string https_get(const std::string& url);

// One request as the site logged it.
struct SiteRequest {
    std::string method;
    std::string path;
    std::string query;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    int status = 0;
    int64_t time_ms = 0;
    nlohmann::json report;  // the parsed body of POST /__report, null otherwise
    nlohmann::json raw;     // the whole log line

    std::string header(const std::string& name) const;  // empty when absent
};

// The test site (vorda-test-site) running as a child process.
class TestSite {
public:
    explicit TestSite(TestSiteOptions options = {});  // throws std::runtime_error
    ~TestSite();
    TestSite(const TestSite&) = delete;
    TestSite& operator=(const TestSite&) = delete;

    uint16_t port() const { return m_port; }
    // "https://localhost:PORT"
    std::string origin() const;
    // origin() + path; `path` starts with "/".
    std::string url(const std::string& path) const;
    const std::filesystem::path& log_path() const { return m_log; }

    std::vector<SiteRequest> requests() const;
    std::optional<SiteRequest> wait_for_request(
        const std::function<bool(const SiteRequest&)>& match,
        std::chrono::milliseconds timeout) const;
    std::optional<SiteRequest> wait_for_path(const std::string& path,
                                             std::chrono::milliseconds timeout) const;

    // The bodies posted to /__report, in order.
    std::vector<nlohmann::json> reports() const;
    std::optional<nlohmann::json> wait_for_report(
        const std::function<bool(const nlohmann::json&)>& match,
        std::chrono::milliseconds timeout) const;
    // True once `count` reports in all match (a start that reports again after earlier ones).
    bool wait_for_reports(const std::function<bool(const nlohmann::json&)>& match, size_t count,
                          std::chrono::milliseconds timeout) const;

    Child& process() { return *m_process; }

private:
    std::unique_ptr<TempDir> m_dir;
    std::filesystem::path m_log;
    // Reads the log as it grows: a wait looks at it every 50 ms.
    std::unique_ptr<JsonLinesReader> m_log_reader;
    std::string m_host;
    std::unique_ptr<Child> m_process;
    uint16_t m_port = 0;
};

}  // namespace vorda::test
