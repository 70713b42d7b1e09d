#pragma once

#include <glib.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/background_prefs_rules.h"
#include "desktop/panel_item.h"
#include "vorda/base/glib_callbacks.h"
#include "vorda/shell/settings.h"

namespace vorda::shell {

class WindowImpl;
struct ProcessEnv;

// Running in the background: the panel icon, a close that hides the main window while the user
// wants the app kept running, a start that stays hidden, and the start at login. Its rule, above
// all: the window hides only while a panel shows the icon that brings it back. A close with no
// panel ends the app; a panel that goes away while the window is hidden shows the window again.
// Owned by the app core, made with the main window; main thread only.
class Background {
public:
    struct Hooks {
        // The main window while it exists.
        std::function<std::shared_ptr<WindowImpl>()> main_window;
        // Ends the app as a close of its last window does.
        std::function<void()> quit;
    };

    Background(const Settings& settings, const ProcessEnv& env, Hooks hooks);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // The main window was made; shown now, or waiting for the panel's answer when it started
    // in the background.
    void main_window_made(bool started_hidden);
    bool close_hides() const;
    void visibility_changed(bool shown);
    void unread_count_changed(std::optional<int64_t> count);

private:
    void start_panel_item();
    // The panel has not answered a start in the background in time: the window shows.
    void no_answer();
    void panel_availability(bool available);
    void activated(const std::string& token);
    void menu(PanelMenuEntry entry);
    void show_main(const std::string& token);
    void hide_main();
    // The choices are written once a burst of changes has settled: the file, and the autostart
    // entry when its choice changed. Made to wait by schedule_save(); at once by save_now().
    void schedule_save();
    void save_now();
    // Says why a choice went back: on standard error, and in a message beside the window.
    void tell(const std::string& text);
    // A message went: closed by the user, or destroyed with its window or with this object.
    void told_gone(GtkWidget* dialog);
    void show_checks();

    Hooks m_hooks;
    // The settings outlive this object (the core owns both).
    const Settings* m_settings;
    std::string m_title;        // the product name, then the profile's
    std::string m_instance_id;  // names the choices file, the autostart entry and the panel item
    std::string m_icon_name;    // the app's theme icon, the same for every profile
    std::vector<std::string> m_profile_arguments;  // what the autostart entry starts the profile with
    std::string m_executable;
    std::optional<std::string> m_prefs_path;
    std::optional<std::string> m_autostart_path;
    BackgroundPrefs m_prefs;
    BackgroundPrefs m_saved;  // what the file and the autostart entry hold
    base::Timeout m_save;
    bool m_ending = false;
    std::vector<GtkWidget*> m_told;  // the messages still shown
    std::unique_ptr<PanelItem> m_item;
    // A start in the background waits for the panel's answer, up to a bound.
    bool m_waiting_for_panel = false;
    base::Timeout m_no_answer;
    base::Timeout m_idle_start;
    std::optional<int64_t> m_unread;
};

}  // namespace vorda::shell
