#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "vorda/base/glib_ptr.h"

namespace vorda::shell {

class AppCore;

// The folder downloads go to: the desktop's Downloads folder, or HOME/Downloads when the desktop
// names none (or names the home folder itself).
std::string downloads_folder();

// Answers a response decision of a window's web view: saves what the engine cannot show or
// what is marked as an attachment, when it comes from `site_origin`; drops it when it comes from
// another origin; lets the engine show the rest (error pages included). Always decides.
void decide_response(WebKitResponsePolicyDecision* decision, const std::string& site_origin);

// Every download of the web context: refuses those that the site origin did not start, writes
// the rest under a temporary name in the Downloads folder, gives the file a free name once it is
// complete (never replacing one that is there), removes what a failed or cancelled one wrote,
// shows the running ones' progress on the launcher entry and tells the core's download listener
// how each ended. Main thread only.
class Downloads {
public:
    Downloads(AppCore& core, WebKitWebContext* context);
    ~Downloads();
    Downloads(const Downloads&) = delete;
    Downloads& operator=(const Downloads&) = delete;

private:
    struct Job;

    static void on_started(WebKitWebContext* context, WebKitDownload* download, gpointer data);
    static gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer data);
    static void on_received(WebKitDownload* download, guint64 length, gpointer data);
    static void on_failed(WebKitDownload* download, GError* error, gpointer data);
    static void on_finished(WebKitDownload* download, gpointer data);

    // Moves the complete file to its final name; the error text when that failed.
    std::string settle(Job& job);
    void end(Job& job);
    void show_progress(bool now);

    AppCore& m_core;
    std::string m_site_origin;
    base::SignalHandlers m_context_signals;
    std::map<WebKitDownload*, std::unique_ptr<Job>> m_jobs;
    std::chrono::steady_clock::time_point m_last_progress{};
};

}  // namespace vorda::shell
