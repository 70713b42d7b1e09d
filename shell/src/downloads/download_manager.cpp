#include "downloads/download_manager.h"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "downloads/download_rules.h"
#include "engine/committed_document.h"
#include "vorda/base/crypto.h"
#include "vorda/base/i18n.h"
#include "vorda/base/main_thread.h"
#include "vorda/url/url.h"

namespace vorda::shell {

namespace {

// Progress goes to the dock a few times a second at most.
constexpr auto kProgressInterval = std::chrono::milliseconds(250);
// How many numbered names are tried before giving up on a free one.
constexpr unsigned kMaxNumber = 10000;
// How long an address asked for stays asked for, and how many are kept at most.
constexpr auto kAskedFor = std::chrono::seconds(60);
constexpr size_t kMaxAsked = 256;

// The partial file's name: hidden, fixed length whatever the final name, unlikely to be taken.
std::string temporary_name() {
    auto random = base::random_hex(8);
    const std::string suffix =
        random ? random.value() : std::to_string(getpid()) + "-" + std::to_string(g_get_monotonic_time());
    return ".vorda-download-" + suffix + ".part";
}

std::string errno_text(int error) { return std::strerror(error); }

// Gives `temp` the name `target` unless that name is taken. 0, EEXIST or another errno.
int move_without_replacing(const std::string& temp, const std::string& target) {
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without the no-replace rename: a second link never replaces either.
    if (link(temp.c_str(), target.c_str()) != 0) return errno;
    unlink(temp.c_str());
    return 0;
}

// The engine reports a body that ends before its announced length as a success: the file is
// incomplete all the same. An encoded body announces the encoded length, which says nothing of
// the decoded one: those are left alone.
std::optional<std::string> short_of_announced(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    if (!response) return std::nullopt;
    if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
        const char* encoding = soup_message_headers_get_one(headers, "Content-Encoding");
        if (encoding && g_ascii_strcasecmp(encoding, "identity") != 0) return std::nullopt;
    }
    const guint64 announced = webkit_uri_response_get_content_length(response);
    const guint64 received = webkit_download_get_received_data_length(download);
    if (announced == 0 || received >= announced) return std::nullopt;
    // Translators: the two numbers are byte counts, received and announced.
    return base::fill(base::tr("The connection closed after %s of %s bytes"),
                      {std::to_string(received), std::to_string(announced)});
}

}  // namespace

ResponseAction answer_response_decision(WebKitResponsePolicyDecision* decision, const std::string& site_origin,
                                        bool asked) {
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    ResponseFacts facts;
    facts.status = static_cast<int>(webkit_uri_response_get_status_code(response));
    if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
        const char* disposition = soup_message_headers_get_one(headers, "Content-Disposition");
        facts.attachment = disposition && is_attachment_disposition(disposition);
    }
    facts.can_show = webkit_response_policy_decision_is_mime_type_supported(decision);
    facts.from_site = origin_of(webkit_uri_response_get_uri(response)) == origin_of(site_origin.c_str());
    facts.asked = asked;
    auto* policy = WEBKIT_POLICY_DECISION(decision);
    const ResponseAction action = response_action(facts);
    switch (action) {
        case ResponseAction::Show:
            webkit_policy_decision_use(policy);
            break;
        case ResponseAction::Download:
            webkit_policy_decision_download(policy);
            break;
        case ResponseAction::Refuse:
            webkit_policy_decision_ignore(policy);
            break;
    }
    return action;
}

namespace {

// What the notice of a refused download names: the host of its address (the scheme for one
// without a host, such as data:).
std::string blocked_host_of(const char* uri) {
    const auto parsed = url::parse(uri ? uri : "");
    if (!parsed) return "?";
    if (!parsed->has_host()) return parsed->scheme();
    const std::string port = parsed->port();
    return parsed->hostname() + (port.empty() ? std::string() : ":" + port);
}

}  // namespace

void DownloadManager::refused(const std::string& url) {
    base::assert_main_thread();
    if (!m_options.listener) return;
    DownloadOutcome outcome;
    outcome.blocked_host = blocked_host_of(url.c_str());
    try {
        m_options.listener(outcome);
    } catch (...) {
    }
}

struct DownloadManager::Job {
    DownloadManager* owner = nullptr;
    base::GObjectPtr<WebKitDownload> download;
    base::SignalHandlers signals;
    std::string name;       // the safe name it is meant to get
    std::string folder;
    std::string temp_path;  // empty until the engine has a destination
    bool refused = false;
    std::string blocked_host;
    std::optional<std::string> failure;

    gboolean on_decide_destination(WebKitDownload* download, const char* suggested);
    void on_received(WebKitDownload* download, guint64 length);
    void on_failed(WebKitDownload* download, GError* error);
    void on_finished(WebKitDownload* download);
};

DownloadManager::DownloadManager(WebKitWebContext* context, Options options) : m_options(std::move(options)) {
    const auto site = url::parse(m_options.site_origin);
    m_site_origin = site ? site->origin() : m_options.site_origin;
    m_context_signals = base::SignalHandlers(context);
    m_context_signals.connect<&DownloadManager::on_started>("download-started", this);
}

DownloadManager::~DownloadManager() {
    m_context_signals.disconnect();
    for (auto& [download, job] : m_jobs) {
        job->signals.disconnect();
        webkit_download_cancel(download);
        if (!job->temp_path.empty()) unlink(job->temp_path.c_str());
    }
    m_jobs.clear();
}

void DownloadManager::asked(const std::string& url) {
    base::assert_main_thread();
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(m_asked, [&](const auto& entry) { return now - entry.second >= kAskedFor; });
    if (m_asked.size() >= kMaxAsked) m_asked.erase(m_asked.begin());
    m_asked[url] = now;
}

bool DownloadManager::was_asked(const std::string& url) {
    base::assert_main_thread();
    const auto it = m_asked.find(url);
    return it != m_asked.end() && std::chrono::steady_clock::now() - it->second < kAskedFor;
}

void DownloadManager::on_started(WebKitWebContext*, WebKitDownload* download) {
    base::assert_main_thread();
    auto job = std::make_unique<Job>();
    job->owner = this;
    job->download = base::GObjectPtr<WebKitDownload>::retain(download);
    job->name = "download";
    // Downloads carry no trace of the frame that started them or of a gesture: what the window
    // saw before (the navigation's gesture and frame, the response, the menu entry) tells, by
    // the address. Of the site origin's addresses every download is saved; of any other (another
    // host, data:, a blob: of another origin) only one asked for: a frame of another origin
    // starting one by itself is refused, and the user told.
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    job->refused = origin_of(uri) != m_site_origin && !(uri && was_asked(uri));
    if (job->refused) job->blocked_host = blocked_host_of(uri);
    job->signals = base::SignalHandlers(download);
    job->signals.connect<&Job::on_decide_destination>("decide-destination", job.get());
    job->signals.connect<&Job::on_received>("received-data", job.get());
    job->signals.connect<&Job::on_failed>("failed", job.get());
    job->signals.connect<&Job::on_finished>("finished", job.get());
    const bool refused = job->refused;
    m_jobs[download] = std::move(job);
    if (refused) webkit_download_cancel(download);
}

gboolean DownloadManager::Job::on_decide_destination(WebKitDownload* download, const char* suggested) {
    base::assert_main_thread();
    if (refused) {
        webkit_download_cancel(download);
        return TRUE;
    }
    name = safe_file_name(suggested ? suggested : "");
    const auto chosen = owner->m_options.folder();
    if (!chosen) {
        failure = base::tr("There is no home folder to save downloads in");
        webkit_download_cancel(download);
        return TRUE;
    }
    folder = *chosen;
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
        // Translators: the folder's path, then the system's reason.
        failure = base::fill(base::tr("The Downloads folder %s cannot be made: %s"), {folder, errno_text(errno)});
        webkit_download_cancel(download);
        return TRUE;
    }
    temp_path = folder + "/" + temporary_name();
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, temp_path.c_str());
    return TRUE;
}

void DownloadManager::Job::on_received(WebKitDownload*, guint64) {
    base::assert_main_thread();
    owner->show_progress(false);
}

void DownloadManager::Job::on_failed(WebKitDownload*, GError* error) {
    base::assert_main_thread();
    if (!failure) failure = error && error->message ? error->message : base::tr("unknown error");
}

void DownloadManager::Job::on_finished(WebKitDownload* download) {
    base::assert_main_thread();
    DownloadManager* manager = owner;
    // The last signal of a download, after "failed" when it failed.
    signals.disconnect();
    // Out of the list, this job goes when this call returns.
    const auto owned = std::move(manager->m_jobs[download]);
    manager->m_jobs.erase(download);
    manager->end(*this);
    manager->show_progress(true);
}

std::string DownloadManager::settle(Job& job) {
    for (unsigned n = 0; n < kMaxNumber; ++n) {
        const std::string name = numbered_file_name(job.name, n);
        const int error = move_without_replacing(job.temp_path, job.folder + "/" + name);
        if (error == EEXIST) continue;
        // Translators: the file's name, then the system's reason.
        if (error != 0) return base::fill(base::tr("The file cannot be saved as %s: %s"), {name, errno_text(error)});
        job.name = name;
        return {};
    }
    // Translators: a file name, then a folder's path.
    return base::fill(base::tr("No free name for %s in %s"), {job.name, job.folder});
}

void DownloadManager::end(Job& job) {
    DownloadOutcome outcome;
    if (job.refused) {
        // The user hears of it: a download that nobody is told of looks like one that did nothing.
        outcome.blocked_host = job.blocked_host;
        if (m_options.listener) {
            try {
                m_options.listener(outcome);
            } catch (...) {
            }
        }
        return;
    }
    if (!job.failure && job.temp_path.empty()) job.failure = base::tr("The download ended before it was given a file");
    if (!job.failure) job.failure = short_of_announced(job.download.get());
    if (!job.failure) {
        if (auto error = settle(job); !error.empty()) job.failure = error;
    }
    if (job.failure) {
        if (!job.temp_path.empty()) unlink(job.temp_path.c_str());
        outcome.reason = *job.failure;
    } else {
        outcome.ok = true;
        outcome.path = job.folder + "/" + job.name;
    }
    outcome.name = job.name;
    // A listener that throws must not take the engine's signal handler with it; the outcome is
    // already settled on disk, so there is nothing left to undo.
    if (m_options.listener) {
        try {
            m_options.listener(outcome);
        } catch (...) {
        }
    }
}

void DownloadManager::show_progress(bool now) {
    const auto time = std::chrono::steady_clock::now();
    if (!now && time - m_last_progress < kProgressInterval) return;
    m_last_progress = time;
    double sum = 0;
    size_t running = 0;
    for (const auto& [download, job] : m_jobs) {
        if (job->refused) continue;
        sum += webkit_download_get_estimated_progress(download);
        ++running;
    }
    if (m_options.progress) m_options.progress(running ? std::optional<double>(sum / double(running)) : std::nullopt);
}

}  // namespace vorda::shell
