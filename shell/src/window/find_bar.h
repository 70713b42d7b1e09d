#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "vorda/base/glib_ptr.h"

namespace vorda::shell {

// Find in page: a search bar above the page with the engine's find controller behind it. Matches
// are highlighted as the user types; Enter and F3 go to the next, Shift+Enter and Shift+F3 to the
// previous; the bar says "3 of 12" or "No matches"; Esc closes it and gives the focus back to the
// page. Main thread only; its widgets belong to the window.
class FindBar {
public:
    FindBar(WebKitWebView* view);
    ~FindBar();
    FindBar(const FindBar&) = delete;
    FindBar& operator=(const FindBar&) = delete;

    // The bar's widget, for the window to place above the page.
    GtkWidget* widget() const { return m_bar; }
    bool open() const;
    // Opens the bar (the entry takes the focus, its text selected) or, open already, focuses it.
    void show();
    void next();
    void previous();

private:
    void on_changed(GtkSearchEntry*);
    void on_activate(GtkEntry*);
    gboolean on_entry_key(GtkWidget*, GdkEventKey* event);
    void on_mode(GObject*, GParamSpec*);
    void on_counted(WebKitFindController*, guint count);
    void on_found(WebKitFindController*, guint count);
    void on_failed(WebKitFindController*);

    void search();
    void step(bool forward);
    void show_position();

    WebKitWebView* m_view;
    WebKitFindController* m_finder;
    GtkWidget* m_bar;
    GtkWidget* m_entry;
    GtkWidget* m_label;
    base::SignalHandlers m_entry_signals;
    base::SignalHandlers m_bar_signals;
    base::SignalHandlers m_finder_signals;
    // VORDA_DEBUG_FIND=1: what the bar says goes to standard error as well.
    const bool m_debug;
    unsigned m_count = 0;
    unsigned m_current = 0;
};

}  // namespace vorda::shell
