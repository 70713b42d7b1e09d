#include "vorda/test/test_site.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <stdexcept>

#include "vorda/test/json_lines.h"
#include "vorda/test/wait.h"

namespace vorda::test {

using namespace std::chrono_literals;

std::filesystem::path test_certificate_file() {
    return VORDA_TEST_CERT_FILE;
}
std::filesystem::path test_key_file() {
    return VORDA_TEST_KEY_FILE;
}

namespace {

// A missing text field becomes empty and a missing number 0, but a field of the wrong JSON type
// makes value() throw. The whole line stays in raw for whatever is not split out here.
SiteRequest to_site_request(const nlohmann::json& line) {
    SiteRequest request;
    request.method = line.value("method", "");
    request.path = line.value("path", "");
    request.query = line.value("query", "");
    if (auto headers = line.find("headers"); headers != line.end() && headers->is_object()) {
        for (const auto& [name, value] : headers->items())
            if (value.is_string()) request.headers[name] = value.get<std::string>();
    }
    request.body = line.value("body", "");
    request.status = line.value("status", 0);
    request.time_ms = line.value("time_ms", int64_t{0});
    if (auto report = line.find("report"); report != line.end()) request.report = *report;
    request.raw = line;
    return request;
}

}  // namespace

// An absent header and one with an empty value give the same answer.
std::string SiteRequest::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

TestSite::TestSite(TestSiteOptions options) : m_host(options.host) {
    m_log = options.log;
    // Without a path from the caller, the log goes into a temporary folder that this object owns
    // and removes.
    if (m_log.empty()) {
        m_dir = std::make_unique<TempDir>("vorda-site");
        m_log = *m_dir / "requests.jsonl";
    }
    std::vector<std::string> argv = {
        VORDA_TEST_SITE_EXE,  "--cert", options.cert.string(),        "--key",
        options.key.string(), "--port", std::to_string(options.port), "--log",
        m_log.string()};
    if (!options.root.empty()) {
        argv.push_back("--root");
        argv.push_back(options.root.string());
    }
    m_log_reader = std::make_unique<JsonLinesReader>(m_log);
    m_process = std::make_unique<Child>(ChildOptions{.argv = std::move(argv)});
    auto ready = m_process->wait_for_stdout_line(
        [](const std::string& line) { return line.starts_with("READY port="); }, 20s);
    if (!ready) {
        throw std::runtime_error("vorda-test-site did not start: " + m_process->stderr_text());
    }
    // The port comes from the server's own line, not from the options: "READY port=8443" loses its
    // first 11 characters and gives 8443.
    m_port = static_cast<uint16_t>(std::stoi(ready->substr(std::string("READY port=").size())));
}

TestSite::~TestSite() = default;

std::string TestSite::origin() const {
    return "https://" + m_host + ":" + std::to_string(m_port);
}

std::string TestSite::url(const std::string& path) const {
    return origin() + path;
}

std::vector<SiteRequest> TestSite::requests() const {
    std::vector<SiteRequest> result;
    for (const auto& line : m_log_reader->lines()) result.push_back(to_site_request(line));
    return result;
}

std::optional<SiteRequest> TestSite::wait_for_request(
    const std::function<bool(const SiteRequest&)>& match, std::chrono::milliseconds timeout) const {
    // Passes requests() as a callable, not its result, so that lines logged during the wait can be
    // seen too.
    return wait_for_entry([this] { return requests(); }, match, timeout, 50ms);
}

std::optional<SiteRequest> TestSite::wait_for_path(const std::string& path,
                                                   std::chrono::milliseconds timeout) const {
    return wait_for_request([&](const SiteRequest& r) { return r.path == path; }, timeout);
}

// Lines without a report are skipped, so an index here need not fit the one in requests().
std::vector<nlohmann::json> TestSite::reports() const {
    std::vector<nlohmann::json> result;
    for (const auto& line : m_log_reader->lines())
        if (auto report = line.find("report"); report != line.end()) result.push_back(*report);
    return result;
}

std::optional<nlohmann::json> TestSite::wait_for_report(
    const std::function<bool(const nlohmann::json&)>& match,
    std::chrono::milliseconds timeout) const {
    return wait_for_entry([this] { return reports(); }, match, timeout, 50ms);
}

bool TestSite::wait_for_reports(const std::function<bool(const nlohmann::json&)>& match, size_t count,
                                std::chrono::milliseconds timeout) const {
    return wait_until(
        [&] {
            const auto all = reports();
            return static_cast<size_t>(std::count_if(all.begin(), all.end(), match)) >= count;
        },
        timeout);
}

// Any failure, an address that does not parse included, gives an empty string, as an empty page
// does. The HTTP status is not looked at.
std::string https_get(const std::string& url) {
    SoupSession* session = soup_session_new();
    SoupMessage* message = soup_message_new("GET", url.c_str());
    std::string body;
    if (message) {
        // The signal asks about a certificate that failed the usual checks; TRUE lets the
        // connection go on.
        g_signal_connect(message, "accept-certificate",
                         G_CALLBACK(+[](SoupMessage*, GTlsCertificate*, GTlsCertificateFlags) { return TRUE; }),
                         nullptr);
        if (GBytes* bytes = soup_session_send_and_read(session, message, nullptr, nullptr)) {
            gsize size = 0;
            const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            body.assign(data, size);
            g_bytes_unref(bytes);
        }
        g_object_unref(message);
    }
    g_object_unref(session);
    return body;
}

}  // namespace vorda::test
