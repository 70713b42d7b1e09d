#include "recovery/page_recovery.h"

#include <memory>
#include <string_view>
#include <utility>

#include "vorda/base/i18n.h"
#include "vorda/base/main_thread.h"
#include "vorda/url/url.h"

namespace vorda::shell {

namespace {

// Whether the user can see the window's page: the window is mapped and not minimized. A window
// hidden behind the panel icon is unmapped; a minimized one may stay the active window on some
// desktops.
bool in_sight(GtkWindow* window) {
    GtkWidget* widget = GTK_WIDGET(window);
    if (!gtk_widget_get_mapped(widget)) return false;
    GdkWindow* surface = gtk_widget_get_window(widget);
    return surface && !(gdk_window_get_state(surface) & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN));
}

// Whether the page is in use: its window is active and in sight. Only then is it asked whether it
// still answers; out of sight nothing of the app's wakes it.
bool looked_at(GtkWindow* window) { return gtk_window_is_active(window) && in_sight(window); }

bool is_site_page(std::string_view uri, const std::string& host) {
    const auto url = url::parse(uri);
    return url && url->scheme() == "https" && url->hostname() == host;
}

}  // namespace

struct PageRecovery::Ping {
    PageRecovery* owner;  // cleared when the owner goes first
    base::GObjectPtr<GCancellable> cancellable;

    // The answer's callback, which owns the ping: it goes once the answer is read.
    void on_answer(GObject* view, GAsyncResult* result) {
        base::assert_main_thread();
        const std::unique_ptr<Ping> self(this);
        // The answer's value is of no interest, only that it came.
        const auto value = base::GObjectPtr<JSCValue>::adopt(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
        // Any end counts as an answer: a result, an error, a process that went away.
        if (owner && owner->m_ping == this) {
            owner->m_ping = nullptr;
            owner->answered();
        }
    }
};

PageRecovery::PageRecovery(WebKitWebView* view, GtkWindow* window, Site site, Loader load,
                           recovery::Timings timings)
    : m_view(view),
      m_window(window),
      m_site(std::move(site)),
      m_load(std::move(load)),
      m_machine(timings),
      m_view_signals(view),
      m_window_signals(window),
      m_network_signals(g_network_monitor_get_default()) {
    base::assert_main_thread();
    m_view_signals.connect<&PageRecovery::on_load_failed>("load-failed", this);
    m_view_signals.connect<&PageRecovery::on_tls_failed>("load-failed-with-tls-errors", this);
    m_view_signals.connect<&PageRecovery::on_load_changed>("load-changed", this);
    m_view_signals.connect<&PageRecovery::on_terminated>("web-process-terminated", this);
    m_view_signals.connect<&PageRecovery::on_responsive>("notify::is-web-process-responsive", this);
    m_window_signals.connect<&PageRecovery::on_focus_in>("focus-in-event", this);
    m_window_signals.connect<&PageRecovery::on_focus_out>("focus-out-event", this);
    m_window_signals.connect<&PageRecovery::on_active>("notify::is-active", this);
    m_window_signals.connect<&PageRecovery::on_window_state>("window-state-event", this);
    m_network_signals.connect<&PageRecovery::on_network_changed>("network-changed", this);
}

PageRecovery::~PageRecovery() {
    base::assert_main_thread();
    m_view_signals.disconnect();
    m_window_signals.disconnect();
    m_network_signals.disconnect();
    stop_pings();
    cancel_retry();
    m_hung_check.stop();
    close_hung_dialog();
}

void PageRecovery::reload() {
    base::assert_main_thread();
    apply(m_machine.reload_asked());
}

// The timer is settled before anything is loaded. The machine sets at most one of show, load and
// reload_view in a step, so the three branches below do not compete.
void PageRecovery::apply(recovery::Step step) {
    switch (step.retry) {
        case recovery::Step::Retry::Keep:
            break;
        case recovery::Step::Retry::Cancel:
            cancel_retry();
            break;
        case recovery::Step::Retry::Schedule:
            schedule_retry(step.retry_in);
            break;
    }
    if (step.show) {
        // The machine does not know the site's name, so it is filled in just before the page is
        // rendered.
        step.show->site = m_site.name;
        // An address of no origin: the page gets no bridge rights, and nothing in it is the site's.
        const std::string html = recovery::render(*step.show);
        webkit_web_view_load_html(m_view, html.c_str(), nullptr);
    }
    if (step.load) m_load(*step.load);
    if (step.reload_view) webkit_web_view_reload(m_view);
}

void PageRecovery::schedule_retry(std::chrono::milliseconds delay) {
    m_retry.start(delay, [this] {
        base::assert_main_thread();
        apply(m_machine.retry_due());
    });
}

void PageRecovery::cancel_retry() { m_retry.stop(); }

// ---- Engine signals ---------------------------------------------------------------------------

gboolean PageRecovery::on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error) {
    base::assert_main_thread();
    if (!error || !uri || !is_site_page(uri, m_site.host)) return FALSE;
    // GIO's own "cancelled", not the engine's (a stop or a newer load gives the engine's, which
    // passes below): the network stack ended the load by itself. WebKitGTK 2.54 (Debian 13) at
    // times reports a certificate it refused in the handshake this way instead of as a TLS
    // failure, on a busy machine about one load in ten. Left to the engine, the window would show
    // the engine's bare error text at the site's address and never try again; the window's own
    // page takes its place, and its retry meets the certificate again. A load that a newer one
    // replaced (the view then has that one's address) is left alone; the view of a first load
    // that failed has no address at all.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        const char* current = webkit_web_view_get_uri(view);
        if (!current || !*current || std::string_view(current) == uri) {
            const auto reason = recovery::unreachable_reason("g-io-error-quark", G_IO_ERROR_FAILED);
            apply(m_machine.unreachable(uri, *reason));
        }
        return TRUE;
    }
    const auto reason = recovery::unreachable_reason(g_quark_to_string(error->domain), error->code);
    if (!reason) return FALSE;
    apply(m_machine.unreachable(uri, *reason));
    return TRUE;
}

gboolean PageRecovery::on_tls_failed(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags flags) {
    base::assert_main_thread();
    apply(m_machine.insecure(uri ? uri : "", static_cast<unsigned>(flags)));
    return TRUE;
}

void PageRecovery::on_load_changed(WebKitWebView* view, WebKitLoadEvent event) {
    base::assert_main_thread();
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(view);
    apply(m_machine.committed(uri ? uri : ""));
}

void PageRecovery::on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason) {
    base::assert_main_thread();
    m_hung_check.stop();
    close_hung_dialog();
    const char* shown = webkit_web_view_get_uri(view);
    apply(m_machine.terminated(shown ? shown : "", recovery::Clock::now()));
}

void PageRecovery::on_responsive(GObject*, GParamSpec*) {
    base::assert_main_thread();
    if (webkit_web_view_get_is_web_process_responsive(m_view)) {
        m_hung_check.stop();
        if (m_machine.responsive()) close_hung_dialog();
        return;
    }
    if (const auto wait = m_machine.unresponsive()) check_back(*wait);
}

void PageRecovery::check_back(std::chrono::milliseconds wait) {
    m_hung_check.start(wait, [this] {
        base::assert_main_thread();
        if (m_machine.check_due(!webkit_web_view_get_is_web_process_responsive(m_view))) ask_about_hung_page();
    });
}

void PageRecovery::start_pings() {
    if (m_pings.active()) return;
    m_pings.start_repeating(m_machine.timings().ping_every, [this] {
        base::assert_main_thread();
        return ping();
    });
}

void PageRecovery::stop_pings() {
    m_pings.stop();
    if (!m_ping) return;
    // The answer still comes (cancelled); it finds no owner.
    Ping* ping = std::exchange(m_ping, nullptr);
    ping->owner = nullptr;
    g_cancellable_cancel(ping->cancellable.get());
}

bool PageRecovery::ping() {
    switch (m_machine.ping_tick(looked_at(m_window), recovery::Clock::now())) {
        case recovery::Machine::Tick::Rest:
            // Nobody is looking and nothing is in flight: rest until the window is active and in
            // sight again.
            return false;
        case recovery::Machine::Tick::Wait:
            return true;
        case recovery::Machine::Tick::Ask:
            ask_about_hung_page();
            return true;
        case recovery::Machine::Tick::Ping:
            break;
    }
    m_ping = new Ping{this, base::GObjectPtr<GCancellable>::adopt(g_cancellable_new())};
    webkit_web_view_evaluate_javascript(m_view, "0", -1, nullptr, nullptr, m_ping->cancellable.get(),
                                        base::member_callback<&Ping::on_answer>(), m_ping);
    return true;
}

void PageRecovery::answered() {
    if (m_machine.ping_answered()) close_hung_dialog();
}

void PageRecovery::ask_about_hung_page() {
    if (m_hung_dialog) return;
    // Held (beside the toolkit's own reference to a toplevel) until close_hung_dialog destroys it.
    m_hung_dialog = base::GObjectPtr<GtkWidget>::retain(
        gtk_message_dialog_new(m_window, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                               "%s", base::tr("The page is not responding")));
    GtkWidget* dialog = m_hung_dialog.get();
    // Translators: %s is the site's name.
    const std::string detail = base::fill(base::tr("%s may be busy. You can wait for it or reload it."), {m_site.name});
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), base::tr("Page not responding"));
    gtk_dialog_add_button(GTK_DIALOG(dialog), base::tr("_Wait"), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), base::tr("_Reload"), GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    // The answer comes later, from the main loop: no nested loop inside an engine signal.
    m_dialog_signals = base::SignalHandlers(dialog);
    m_dialog_signals.connect<&PageRecovery::on_hung_response>("response", this);
    gtk_widget_show(dialog);
}

void PageRecovery::on_hung_response(GtkDialog*, gint response) {
    base::assert_main_thread();
    close_hung_dialog();
    if (response == GTK_RESPONSE_ACCEPT) {
        // Ends the page's process; the reload follows from its termination.
        m_machine.reload_chosen();
        webkit_web_view_terminate_web_process(m_view);
        return;
    }
    // Waiting: asked again after another while without an answer.
    const bool unresponsive = !webkit_web_view_get_is_web_process_responsive(m_view);
    if (const auto wait = m_machine.waited(unresponsive, recovery::Clock::now())) check_back(*wait);
}

void PageRecovery::close_hung_dialog() {
    if (!m_hung_dialog) return;
    // The member is emptied first, so a call made in the middle of this one returns at once, while
    // the local reference keeps the widget alive until it is destroyed.
    const auto dialog = std::exchange(m_hung_dialog, nullptr);
    m_dialog_signals.disconnect();
    gtk_widget_destroy(dialog.get());
}

// ---- Window and desktop signals ---------------------------------------------------------------

gboolean PageRecovery::on_focus_in(GtkWidget*, GdkEvent*) {
    base::assert_main_thread();
    apply(m_machine.focus_in());
    return FALSE;
}

gboolean PageRecovery::on_focus_out(GtkWidget*, GdkEvent*) {
    base::assert_main_thread();
    m_machine.focus_out();
    return FALSE;
}

void PageRecovery::on_active(GObject*, GParamSpec*) {
    base::assert_main_thread();
    if (looked_at(m_window)) start_pings();
}

gboolean PageRecovery::on_window_state(GtkWidget*, GdkEventWindowState*) {
    base::assert_main_thread();
    // A window shown again or brought back from the minimized state may have stayed active.
    if (looked_at(m_window)) start_pings();
    return FALSE;
}

void PageRecovery::on_network_changed(GNetworkMonitor*, gboolean available) {
    base::assert_main_thread();
    if (available) apply(m_machine.network_available());
}

}  // namespace vorda::shell
