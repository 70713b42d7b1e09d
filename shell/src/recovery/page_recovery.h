#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "recovery/recovery_rules.h"
#include "vorda/base/glib_ptr.h"

namespace vorda::shell {

// Keeps a window's page alive through the faults of daily use: a site page that cannot be
// reached gets the window's own page and automatic tries; a page whose process ended is
// reloaded, within a bound; a page that stops answering gets a question; a certificate the
// app does not trust gets a page with no way past it; the window's reload keys (F5, Ctrl+R) reach
// reload(). What to do is decided by recovery::Machine; this class hands it the signals and
// carries out its steps. Main thread only; lives no longer than the view and the window it
// watches.
class PageRecovery {
public:
    struct Site {
        std::string name;  // as the user knows it, shown on the window's own pages
        std::string host;  // addresses of this host are the site's pages
    };
    // Loads an address as the host's own load of the top document.
    using Loader = std::function<void(const std::string& url)>;

    PageRecovery(WebKitWebView* view, GtkWindow* window, Site site, Loader load,
                 recovery::Timings timings = {});
    ~PageRecovery();
    PageRecovery(const PageRecovery&) = delete;
    PageRecovery& operator=(const PageRecovery&) = delete;

    // Reloads what the window shows; on the window's own page, tries the address it stands for.
    void reload();

private:
    void apply(recovery::Step step);
    void schedule_retry(std::chrono::milliseconds delay);
    void cancel_retry();
    void check_back(std::chrono::milliseconds wait);
    void ask_about_hung_page();
    void close_hung_dialog();
    void start_pings();
    void stop_pings();
    // One tick of the pings; false when they rest until the window is looked at again.
    bool ping();
    void answered();

    gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error);
    gboolean on_tls_failed(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags flags);
    void on_load_changed(WebKitWebView*, WebKitLoadEvent event);
    void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason);
    void on_responsive(GObject*, GParamSpec*);
    gboolean on_focus_in(GtkWidget*, GdkEvent*);
    gboolean on_focus_out(GtkWidget*, GdkEvent*);
    void on_network_changed(GNetworkMonitor*, gboolean available);
    void on_active(GObject*, GParamSpec*);
    gboolean on_window_state(GtkWidget*, GdkEventWindowState* event);
    void on_hung_response(GtkDialog*, gint response);

    // The window's, which outlive this object.
    WebKitWebView* m_view;
    GtkWindow* m_window;
    Site m_site;
    Loader m_load;

    recovery::Machine m_machine;
    base::Timeout m_retry;
    base::Timeout m_hung_check;  // looks again at a page that stopped answering
    base::GObjectPtr<GtkWidget> m_hung_dialog;

    // While the window is active and in sight, the page is asked a trivial question now and then: a page that
    // leaves it unanswered too long is stuck, whether or not the user has touched it yet.
    struct Ping;
    Ping* m_ping = nullptr;  // the question in flight; its answer's callback owns it
    base::Timeout m_pings;

    // Every handler here has this object as its data: all of them go before it does.
    base::SignalHandlers m_view_signals;
    base::SignalHandlers m_window_signals;
    base::SignalHandlers m_network_signals;  // the desktop's network monitor
    base::SignalHandlers m_dialog_signals;   // the hung-page question, while it is shown
};

}  // namespace vorda::shell
