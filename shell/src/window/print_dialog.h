#pragma once

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>

#include "vorda/base/glib_ptr.h"
#include "window/print_gate_rules.h"

namespace vorda::shell {

// A window's print dialog, for the window's own Ctrl+P and for the page's print(), under the
// PrintGate's rule. The dialog is the toolkit's, shown without a loop of its own: the engine's
// own print handling runs the dialog in a nested main loop, inside which the app cannot end
// (Quit, the window's close and SIGTERM all wait for the dialog). Here the event loop goes on, so
// the app ends as usual with a dialog up, which goes with its window; Ctrl+Q in the dialog ends
// the app as it does in the window.
class PrintRequests {
public:
    // Before the view is made: the scripts by which every frame's print() says which frame asks
    // and whether the user just acted in it, and their message handler.
    static void prepare(WebKitUserContentManager* manager);

    PrintRequests(WebKitWebView* view, GtkWindow* parent, std::function<void()> quit);
    ~PrintRequests();
    PrintRequests(const PrintRequests&) = delete;
    PrintRequests& operator=(const PrintRequests&) = delete;

    // The user asked (Ctrl+P): the dialog, unless one is up.
    void user_print();

private:
    // What the last print() announced, until the request it belongs to comes.
    struct Announcement {
        bool top_origin = false;
        bool gesture = false;
        PrintGate::Clock::time_point at{};
    };

    void decide(std::optional<Announcement> announced);
    void show(WebKitPrintOperation* operation);
    void close_dialog();
    gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation);
    void on_announced(WebKitUserContentManager*, WebKitJavascriptResult* result);
    gboolean on_input(GtkWidget*, GdkEvent*);
    void on_response(GtkDialog* dialog, gint response);
    gboolean on_dialog_key(GtkWidget*, GdkEventKey* event);

    WebKitWebView* m_view;
    GtkWindow* m_parent;
    std::function<void()> m_quit;
    PrintGate m_gate;
    std::optional<Announcement> m_announced;
    // The last click, key press or touch in the view.
    PrintGate::Clock::time_point m_last_input{};
    PrintGate::Clock::time_point m_used_input{};  // the input the last print with a gesture used
    base::SignalHandlers m_view_signals;
    base::SignalHandlers m_manager_signals;
    // A request waiting for its announcement (while the timer runs), with the page's settings.
    base::Timeout m_waiting;
    base::GObjectPtr<GtkPrintSettings> m_settings;
    base::GObjectPtr<GtkPageSetup> m_page_setup;
    GtkWidget* m_dialog = nullptr;
    base::GObjectPtr<WebKitPrintOperation> m_operation;
};

}  // namespace vorda::shell
