#include "window/find_bar.h"

#include <cstdio>
#include <string>

#include "vorda/base/i18n.h"
#include "vorda/base/main_thread.h"

namespace vorda::shell {

namespace {

// The engine counts at most this many matches; more read as "1000+".
constexpr guint kMaxMatches = 1000;

guint32 find_options() {
    return WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
}

}  // namespace

FindBar::FindBar(WebKitWebView* view)
    : m_view(view),
      m_finder(webkit_web_view_get_find_controller(view)),
      m_bar(gtk_search_bar_new()),
      m_entry(gtk_search_entry_new()),
      m_label(gtk_label_new("")),
      m_debug(g_strcmp0(g_getenv("VORDA_DEBUG_FIND"), "1") == 0) {
    base::assert_main_thread();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_entry_set_width_chars(GTK_ENTRY(m_entry), 30);
    gtk_box_pack_start(GTK_BOX(box), m_entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), m_label, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(m_bar), box);
    gtk_search_bar_connect_entry(GTK_SEARCH_BAR(m_bar), GTK_ENTRY(m_entry));
    gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(m_bar), TRUE);
    gtk_widget_show_all(box);

    m_entry_signals = base::SignalHandlers(m_entry);
    m_entry_signals.connect<&FindBar::on_changed>("search-changed", this);
    m_entry_signals.connect<&FindBar::on_activate>("activate", this);
    m_entry_signals.connect<&FindBar::on_entry_key>("key-press-event", this);
    m_bar_signals = base::SignalHandlers(m_bar);
    m_bar_signals.connect<&FindBar::on_mode>("notify::search-mode-enabled", this);
    m_finder_signals = base::SignalHandlers(m_finder);
    m_finder_signals.connect<&FindBar::on_counted>("counted-matches", this);
    m_finder_signals.connect<&FindBar::on_found>("found-text", this);
    m_finder_signals.connect<&FindBar::on_failed>("failed-to-find-text", this);
}

FindBar::~FindBar() = default;

bool FindBar::open() const { return gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(m_bar)); }

void FindBar::show() {
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(m_bar), TRUE);
    // Made now, not at the toolkit's next layout: keys typed right after Ctrl+F go to the entry,
    // and the toolkit drops a key that reaches an entry not made yet (the first search of a
    // window, on a busy machine, lost letters of what the user typed).
    gtk_widget_realize(m_entry);
    gtk_widget_grab_focus(m_entry);
    gtk_editable_select_region(GTK_EDITABLE(m_entry), 0, -1);
}

void FindBar::next() { step(true); }
void FindBar::previous() { step(false); }

// Starts afresh: both numbers go to 0 until the engine answers. An empty text ends the search,
// which also removes the highlights.
void FindBar::search() {
    const std::string text = gtk_entry_get_text(GTK_ENTRY(m_entry));
    m_count = 0;
    m_current = 0;
    if (text.empty()) {
        webkit_find_controller_search_finish(m_finder);
        gtk_label_set_text(GTK_LABEL(m_label), "");
        return;
    }
    // Two requests with the same options: this one is answered by counted-matches, the next by
    // found-text or failed-to-find-text. The options must agree, or the total would not fit the
    // matches being stepped through.
    webkit_find_controller_count_matches(m_finder, text.c_str(), find_options(), kMaxMatches);
    webkit_find_controller_search(m_finder, text.c_str(), find_options(), kMaxMatches);
}

void FindBar::step(bool forward) {
    if (!open() || std::string(gtk_entry_get_text(GTK_ENTRY(m_entry))).empty()) return;
    // With no known matches, a step in either direction searches again. This also keeps the modulo
    // below from dividing by zero.
    if (m_count == 0) {
        search();
        return;
    }
    if (forward) {
        webkit_find_controller_search_next(m_finder);
        // Wraps as the engine does. With 3 matches, 2 becomes 3 and 3 becomes 1; going back, 1
        // becomes 3.
        m_current = m_current % m_count + 1;
    } else {
        webkit_find_controller_search_previous(m_finder);
        m_current = m_current <= 1 ? m_count : m_current - 1;
    }
    show_position();
}

void FindBar::show_position() {
    std::string text;
    if (m_count == 0) {
        text = base::tr("No matches");
    } else {
        const std::string total = m_count >= kMaxMatches ? std::to_string(kMaxMatches) + "+" : std::to_string(m_count);
        // Translators: the find bar's place among the matches, such as "3 of 12".
        text = base::fill(base::tr("%s of %s"), {std::to_string(m_current == 0 ? 1 : m_current), total});
    }
    gtk_label_set_text(GTK_LABEL(m_label), text.c_str());
    if (m_debug) std::fprintf(stderr, "vorda: find: %s\n", text.c_str());
}

void FindBar::on_changed(GtkSearchEntry*) { search(); }

void FindBar::on_activate(GtkEntry*) { next(); }

gboolean FindBar::on_entry_key(GtkWidget*, GdkEventKey* event) {
    const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
    if (enter && modifiers == GDK_SHIFT_MASK) {
        previous();
        return TRUE;
    }
    return FALSE;
}

void FindBar::on_mode(GObject*, GParamSpec*) {
    if (open()) {
        if (m_debug) std::fprintf(stderr, "vorda: find: open\n");
        return;
    }
    // Closed (Esc, the close button): the highlights go and the page has the keys again.
    webkit_find_controller_search_finish(m_finder);
    m_count = 0;
    m_current = 0;
    gtk_label_set_text(GTK_LABEL(m_label), "");
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
}

void FindBar::on_counted(WebKitFindController*, guint count) {
    m_count = count;
    if (count > 0 && m_current == 0) m_current = 1;
    if (count == 0) m_current = 0;
    show_position();
}

void FindBar::on_found(WebKitFindController*, guint count) {
    if (m_count == 0 && count > 0) {
        m_count = count;
        m_current = 1;
        show_position();
    }
}

void FindBar::on_failed(WebKitFindController*) {
    m_count = 0;
    m_current = 0;
    show_position();
}

}  // namespace vorda::shell
