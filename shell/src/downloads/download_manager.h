#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "downloads/download_rules.h"
#include "vorda/base/glib_ptr.h"
#include "vorda/shell/download_outcome.h"

namespace vorda::shell {

// Answers a response decision of a window's web view: saves what the engine cannot show or
// what is marked as an attachment, when it comes from `site_origin`; drops it when it comes from
// another origin; lets the engine show the rest (error pages included). Always decides.
// A response of another origin is saved when `asked` (the user or the site's top document asked
// for its address).
// Returns what it did.
ResponseAction answer_response_decision(WebKitResponsePolicyDecision* decision, const std::string& site_origin,
                                        bool asked);

// Every download of the web context: refuses those that the site origin did not start, writes
// the rest under a temporary name in the downloads folder, gives the file a free name once it is
// complete (never replacing one that is there), removes what a failed or cancelled one wrote,
// reports the running ones' progress and tells the listener how each ended. Going away cancels
// the running ones and removes what they wrote. Main thread only.
class DownloadManager {
public:
    struct Options {
        std::string site_origin;
        // The folder to save in, asked for each download (the desktop's setting may change).
        std::function<std::optional<std::string>()> folder;
        // How each download ended; refused ones are not told.
        std::function<void(const DownloadOutcome&)> listener;
        // The mean progress of the running downloads, or nullopt when none runs.
        std::function<void(std::optional<double>)> progress;
    };

    DownloadManager(WebKitWebContext* context, Options options);
    ~DownloadManager();
    DownloadManager(const DownloadManager&) = delete;
    DownloadManager& operator=(const DownloadManager&) = delete;

    // The download of `url` that may follow was asked for by the user (a gesture, a menu entry)
    // or started by the site's top document: it is saved whatever origin its address has. The
    // engine gives a download no trace of its frame or gesture, so the window says so from the
    // navigation, response and menu that come before it. Kept for kAskedFor.
    void asked(const std::string& url);
    bool was_asked(const std::string& url);
    // A download of `url` refused before it started (its response was dropped): the listener
    // is told, as of one refused once started.
    void refused(const std::string& url);

private:
    // One download and its signal handlers.
    struct Job;

    void on_started(WebKitWebContext* context, WebKitDownload* download);

    // Moves the complete file to its final name; the error text when that failed.
    std::string settle(Job& job);
    void end(Job& job);
    void show_progress(bool now);

    Options m_options;
    std::string m_site_origin;
    base::SignalHandlers m_context_signals;
    std::map<WebKitDownload*, std::unique_ptr<Job>> m_jobs;
    // Addresses asked for, with when.
    std::map<std::string, std::chrono::steady_clock::time_point> m_asked;
    std::chrono::steady_clock::time_point m_last_progress{};
};

}  // namespace vorda::shell
