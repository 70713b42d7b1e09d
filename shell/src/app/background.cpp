#include "app/background.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "desktop/autostart_rules.h"
#include "vorda/base/entry_path.h"
#include "vorda/base/i18n.h"
#include "vorda/base/main_thread.h"
#include "vorda/machine/profiles.h"
#include "vorda/shell/app.h"
#include "window/window_impl.h"

namespace vorda::shell {

namespace {

// How long a start in the background waits for the panel's answer before it shows the window:
// a bus that does not answer must not leave the user with nothing on screen.
constexpr std::chrono::milliseconds kPanelAnswerWait{5000};
// A choice is written this long after the first change of a burst (a peer may send thousands of
// clicks at once): one write, not one a click.
constexpr std::chrono::milliseconds kSaveDelay{300};

}  // namespace

Background::Background(const Settings& settings, const ProcessEnv& env, Hooks hooks)
    : m_hooks(std::move(hooks)),
      m_settings(&settings),
      m_title(settings.title()),
      m_instance_id(settings.instance_id()),
      m_icon_name(settings.app_id),
      m_profile_arguments(settings.profile.empty()
                              ? std::vector<std::string>{}
                              : std::vector<std::string>{std::string(machine::kProfileOption), settings.profile}),
      m_executable(env.appimage ? *env.appimage : env.executable) {
    base::assert_main_thread();
    const char* config = g_getenv("XDG_CONFIG_HOME");
    m_prefs_path = background_prefs_path(m_instance_id, config, g_get_home_dir());
    m_autostart_path = autostart_entry_path(m_instance_id, config, g_get_home_dir());
    if (m_prefs_path) m_prefs = read_background_prefs(*m_prefs_path);
    // Starting at login is what the desktop will do: an entry the user removed with the
    // desktop's own tools is off here too.
    if (m_prefs.start_at_login && !(m_autostart_path && autostart_entry_exists(*m_autostart_path)))
        m_prefs.start_at_login = false;
    m_saved = m_prefs;
}

Background::~Background() {
    m_ending = true;
    for (GtkWidget* dialog : std::vector<GtkWidget*>(m_told)) gtk_widget_destroy(dialog);
    // A change still waiting is written before the app ends.
    if (m_save.active()) {
        m_save.stop();
        save_now();
    }
}

void Background::main_window_made(bool started_hidden) {
    base::assert_main_thread();
    if (started_hidden) {
        m_waiting_for_panel = true;
        m_no_answer.start(kPanelAnswerWait, [this] { no_answer(); });
        start_panel_item();
        return;
    }
    // A window that shows at once needs its icon only once the page is on its way: the item
    // starts when the main loop is next idle.
    m_idle_start.start_idle([this] { start_panel_item(); }, G_PRIORITY_LOW);
}

void Background::start_panel_item() {
    if (m_item) return;
    const Settings* settings = m_settings;
    PanelItem::Options options;
    // Each profile's item is its own, labelled with the profile's name; all show the app's icon.
    options.id = m_instance_id;
    options.title = m_title;
    options.icon_name = m_icon_name;
    options.attention_icon_name = m_icon_name + "-attention";
    if (settings) {
        options.icon_width = settings->window_icon.width;
        options.icon_height = settings->window_icon.height;
        options.icon_rgba = std::string(settings->window_icon.rgba);
    }
    PanelItem::Callbacks callbacks;
    callbacks.availability = [this](bool available) { panel_availability(available); };
    callbacks.activate = [this](const std::string& token) { activated(token); };
    callbacks.menu = [this](PanelMenuEntry entry) { menu(entry); };
    m_item = std::make_unique<PanelItem>(std::move(options), std::move(callbacks));
    const auto window = m_hooks.main_window();
    m_item->set_window_shown(window && gtk_widget_get_visible(GTK_WIDGET(window->gtk_window())));
    show_checks();
    if (m_unread) m_item->set_unread(m_unread);
}

void Background::no_answer() {
    if (m_waiting_for_panel) {
        m_waiting_for_panel = false;
        show_main({});
    }
}

// False until the item has been made, so a close before the idle start does not hide the window
// even with keep_running on.
bool Background::close_hides() const { return m_prefs.keep_running && m_item && m_item->available(); }

void Background::visibility_changed(bool shown) {
    if (m_item) m_item->set_window_shown(shown);
}

void Background::unread_count_changed(std::optional<int64_t> count) {
    m_unread = count;
    if (m_item) m_item->set_unread(count);
}

void Background::panel_availability(bool available) {
    if (m_waiting_for_panel) {
        m_waiting_for_panel = false;
        m_no_answer.stop();
        if (!available) show_main({});
        return;
    }
    // The panel went away: a hidden window would be out of reach.
    if (!available) {
        const auto window = m_hooks.main_window();
        if (window && window->gtk_window() && !gtk_widget_get_visible(GTK_WIDGET(window->gtk_window())))
            show_main({});
    }
}

void Background::activated(const std::string& token) {
    const auto window = m_hooks.main_window();
    if (!window || !window->gtk_window()) return;
    // A window that is visible but not in front is brought forward, not hidden.
    if (window->in_front()) {
        hide_main();
    } else {
        show_main(token);
    }
}

void Background::menu(PanelMenuEntry entry) {
    switch (entry) {
        case PanelMenuEntry::ShowHide: {
            const auto window = m_hooks.main_window();
            if (!window || !window->gtk_window()) return;
            if (gtk_widget_get_visible(GTK_WIDGET(window->gtk_window()))) {
                hide_main();
            } else {
                show_main({});
            }
            return;
        }
        case PanelMenuEntry::KeepRunning:
            m_prefs.keep_running = !m_prefs.keep_running;
            schedule_save();
            show_checks();
            return;
        case PanelMenuEntry::StartAtLogin:
            if (!m_autostart_path) {
                std::fputs("vorda: cannot start at login: there is no home folder\n", stderr);
                return;
            }
            m_prefs.start_at_login = !m_prefs.start_at_login;
            schedule_save();
            show_checks();
            return;
        case PanelMenuEntry::Quit:
            m_hooks.quit();
            return;
    }
}

void Background::show_main(const std::string& token) {
    if (const auto window = m_hooks.main_window()) window->bring_back_now(token);
}

// Both callers, activated and menu, rely on the check in here; with no available item the request
// does nothing.
void Background::hide_main() {
    // Only behind an icon that brings it back.
    if (!m_item || !m_item->available()) return;
    if (const auto window = m_hooks.main_window()) window->hide_now();
}

void Background::schedule_save() {
    if (!m_save.active()) m_save.start(kSaveDelay, [this] { save_now(); });
}

void Background::save_now() {
    BackgroundPrefs wanted = m_prefs;
    std::vector<std::string> problems;
    // An entry that would not start this program is not written: the choice goes back off.
    if (wanted.start_at_login && !m_saved.start_at_login) {
        if (const auto problem = base::entry_path_problem(m_executable)) {
            wanted.start_at_login = false;
            problems.push_back(base::fill(base::tr("Start at login stays off: %s (%s)."), {*problem, m_executable}));
        }
    }
    const auto same = [](const BackgroundPrefs& a, const BackgroundPrefs& b) {
        return a.keep_running == b.keep_running && a.start_at_login == b.start_at_login;
    };
    // Changes that undid each other within the burst write nothing.
    if (m_prefs_path && !same(wanted, m_saved)) {
        if (auto saved = write_background_prefs(*m_prefs_path, wanted); !saved) {
            // Nothing changes, then: what is saved is what the menu shows.
            problems.push_back(base::fill(base::tr("The setting cannot be saved and is back as it was: %s."),
                                          {saved.error()}));
            wanted = m_saved;
        }
    }
    if (wanted.start_at_login != m_saved.start_at_login && m_autostart_path) {
        const auto done = wanted.start_at_login
                              ? write_autostart_entry(*m_autostart_path, autostart_entry_text(m_title, m_icon_name,
                                                                                              m_executable,
                                                                                              m_profile_arguments))
                              : remove_autostart_entry(*m_autostart_path);
        if (!done) {
            problems.push_back(base::fill(base::tr("Start at login is back as it was: %s."), {done.error()}));
            wanted.start_at_login = m_saved.start_at_login;
            if (m_prefs_path) (void)write_background_prefs(*m_prefs_path, wanted);
        }
    }
    m_saved = wanted;
    const bool shown_changes = !same(m_prefs, wanted);
    m_prefs = wanted;
    if (shown_changes) show_checks();
    for (const auto& problem : problems) tell(problem);
}

void Background::tell(const std::string& text) {
    std::fprintf(stderr, "vorda: %s\n", text.c_str());
    // Not while the app ends: the line above is all there is then.
    if (m_ending) return;
    const auto window = m_hooks.main_window();
    GtkWindow* parent = window && window->gtk_window() && gtk_widget_get_visible(GTK_WIDGET(window->gtk_window()))
                            ? window->gtk_window()
                            : nullptr;
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                               GTK_BUTTONS_CLOSE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), m_title.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    m_told.push_back(dialog);
    // Every message still shown is destroyed with this object, so the handler never outlives it.
    base::connect_member<&Background::told_gone>(dialog, "destroy", this);
    gtk_widget_show(dialog);
}

void Background::told_gone(GtkWidget* dialog) {
    m_told.erase(std::remove(m_told.begin(), m_told.end(), dialog), m_told.end());
}

void Background::show_checks() {
    if (m_item) m_item->set_checks(m_prefs.keep_running, m_prefs.start_at_login);
}

}  // namespace vorda::shell
