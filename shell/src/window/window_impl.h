#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "engine/committed_document.h"
#include "recovery/page_recovery.h"
#include "vorda/base/glib_ptr.h"
#include "vorda/base/result.h"
#include "vorda/shell/plugin.h"
#include "vorda/shell/window.h"
#include "window/find_bar.h"
#include "window/main_frame_tracker_rules.h"
#include "window/state_keeper.h"
#include "window/window_host.h"
#include "window/window_keys.h"

namespace vorda::shell {

class PermissionRequests;
class PrintRequests;

// A GTK window holding one web view. Created and destroyed on the main thread; the handle is
// used from any thread: an operation called on the main thread happens at once, one called
// elsewhere is posted there; the queries are answered on the main thread.
class WindowImpl final : public Window, public std::enable_shared_from_this<WindowImpl> {
public:
    static base::Result<std::shared_ptr<WindowImpl>> create(WindowHost& host, WindowOptions options);
    ~WindowImpl() override;

    const std::string& label() const override { return m_label; }
    bool has_webview() const override { return !m_destroyed; }

    void evaluate_script_for_origin(std::string script, std::string origin) override;
    void unminimize() override;
    void show() override;
    void set_focus() override;
    void bring_forward(std::string activation_token) override;
    void minimize() override;
    void maximize() override;
    void unmaximize() override;
    void close() override;
    void start_dragging() override;
    void set_resizable(bool resizable) override;

    bool is_maximized() override;
    bool is_resizable() override;

    // Hands a host event to the page's callback `handler`, only while the window's document has
    // `origin` (the origin of the document that subscribed).
    void deliver_event(int64_t handler, const Json& message, const std::string& origin);
    // The top document announced that it moves to `url` (main thread).
    void note_main_navigation(std::string url);

    // Main thread only: hides the window (where it was is kept for its return), and shows it
    // again where it was and brings it forward, with a panel's activation token when it gave one.
    void hide_now();
    void bring_back_now(const std::string& activation_token);
    // Shown and holding the keyboard focus.
    bool in_front() const;
    bool started_in_background() const { return m_options.start_in_background; }

    // Null once the window is destroyed; main thread only.
    WebKitWebView* web_view() const { return m_view.get(); }
    GtkWindow* gtk_window() const { return m_window.get(); }

private:
    WindowImpl(WindowHost& host, WindowOptions options);
    void post(void (*operation)(WindowImpl&));
    void connect_signals();
    void load_uri(const std::string& url);
    void show_now();
    void set_zoom(double level);
    // VORDA_DEBUG_STARTUP: says when the window first paints after the first commit.
    void trace_first_paint();
    FindBar& find_bar();
    void print();

    // The handlers of the view's and the window's signals, connected typed (SignalHandlers) and
    // disconnected in on_destroy.
    gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType);
    GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*);
    void on_load_changed(WebKitWebView*, WebKitLoadEvent);
    void on_page_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason);
    gboolean on_configure(GtkWidget*, GdkEventConfigure*);
    gboolean on_focus_in(GtkWidget*, GdkEvent*);
    gboolean on_focus_out(GtkWidget*, GdkEvent*);
    gboolean on_delete(GtkWidget*, GdkEvent*);
    void on_destroy(GtkWidget*);
    gboolean on_key_first(GtkWidget*, GdkEventKey*);
    gboolean on_key_unhandled(GtkWidget*, GdkEventKey*);
    gboolean on_scroll(GtkWidget*, GdkEventScroll*);
    gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*);
    void on_view_grab_focus(GtkWidget*);
    void on_shown(GtkWidget*);
    void on_hidden(GtkWidget*);
    void on_scale_factor(GObject*, GParamSpec*);
    void on_title(GObject*, GParamSpec*);
    void on_drag_leave(GtkWidget*, GdkDragContext*, guint);
    gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint);
    gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint);

    // The one place where the window's keys (window_keys.h) are applied, in the turn the key
    // event is in: before the page sees it, or after the page left it unhandled. True when the
    // key was the window's and is used up.
    bool apply_key(const GdkEventKey& event, bool page_first);
    // Carries out a key's action; false when there was nothing to do (F3 without an open find
    // bar), so that the key goes on.
    bool carry_out(WindowAction action);

    WindowHost& m_host;
    WindowOptions m_options;
    std::string m_label;
    // Main thread only, like everything of the toolkit; released when the window is destroyed.
    base::GObjectPtr<GtkWindow> m_window;
    base::GObjectPtr<WebKitWebView> m_view;
    base::SignalHandlers m_window_signals;
    base::SignalHandlers m_view_signals;
    std::atomic<bool> m_destroyed{false};
    std::atomic<bool> m_resizable{true};
    int m_last_width = -1, m_last_height = -1, m_last_x = INT32_MIN, m_last_y = INT32_MIN;
    bool m_drag_inside = false;
    // The view's background is the desktop's dark until the first page has loaded.
    bool m_dark_until_loaded = false;
    // A key was pressed in the window (the first one starts spell checking).
    bool m_typed = false;
    // The view's first page has committed.
    bool m_committed_once = false;
    // Where a hidden window was, to show it there again (X11; Wayland places windows itself).
    std::optional<std::pair<int, int>> m_hidden_at;
    // What tells the top document's navigations from the frames' (main thread only).
    MainFrameTracker m_main_frame;
    // The top-level document as of the view's last committed load.
    CommittedDocument m_document;
    std::unique_ptr<PageRecovery> m_recovery;
    std::unique_ptr<PermissionRequests> m_permissions;
    // The print dialog and the rule for the page's print() (print_dialog.h).
    std::unique_ptr<PrintRequests> m_print;
    // Find in page, above the view in `m_column` (made when first asked for).
    GtkWidget* m_column = nullptr;
    std::unique_ptr<FindBar> m_find_bar;
    // The main window's size, maximized state and zoom across starts.
    std::unique_ptr<StateKeeper> m_state;
    // Keeps this object alive for as long as the GTK window exists.
    std::shared_ptr<WindowImpl> m_self;
};

}  // namespace vorda::shell
