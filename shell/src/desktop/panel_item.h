#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/panel_menu_rules.h"
#include "vorda/base/glib_ptr.h"

namespace vorda::shell {

// The app's icon in the desktop's panel: a StatusNotifierItem with its menu, spoken over the
// session bus directly (the item's interface at /StatusNotifierItem, the menu's at /MenuBar) and
// registered with the panel's StatusNotifierWatcher whenever one is on the bus. The item owns a
// name of its own (org.kde.StatusNotifierItem-<pid>-1), the form every panel understands.
//
// It goes out on the process's shared session connection and answers on the main thread, which
// is where it is made and used; everything it set up with the bus goes with it.
class PanelItem {
public:
    struct Options {
        std::string id;         // the profile's instance id (the app id for the default)
        std::string title;      // the product name, then the profile's
        std::string icon_name;  // the app's theme icon
        // The theme icon of the attention state (the app's icon with its mark), for panels that
        // draw the attention state by name; empty: none.
        std::string attention_icon_name;
        // The icon as pixels, for panels that cannot find the theme icon (a build run in place):
        // width * height * 4 bytes of RGBA, rows top to bottom. Empty: none.
        int icon_width = 0;
        int icon_height = 0;
        std::string icon_rgba;
    };
    struct Callbacks {
        // Whether a panel shows the item: registered with a watcher (true), or no watcher is on
        // the bus, the bus is gone or the registration failed (false). Called on each change,
        // and once at first, whichever it is.
        std::function<void(bool available)> availability;
        // The user activated the icon (a click). `token` is an activation token the panel gave
        // for it, empty when it gave none.
        std::function<void(const std::string& token)> activate;
        std::function<void(PanelMenuEntry entry)> menu;
    };

    PanelItem(Options options, Callbacks callbacks);
    ~PanelItem();
    PanelItem(const PanelItem&) = delete;
    PanelItem& operator=(const PanelItem&) = delete;

    bool available() const { return m_available; }
    // Whether the item has said yet whether it is available.
    bool settled() const { return m_settled; }

    // The page's unread count: above zero, the item asks for attention and its tooltip says it.
    void set_unread(std::optional<int64_t> count);
    // The menu's first entry says Hide while the window is shown, Show otherwise.
    void set_window_shown(bool shown);
    void set_checks(bool keep_running, bool start_at_login);

private:
    // The bus's and its peers' callbacks (through base::member_callback). The answers to the
    // item's own asynchronous calls come also after the item has gone, for calls its going
    // cancelled: those are static (through base::typed_callback) and look at nothing of `self`
    // before they know the call was not cancelled.
    static void on_bus(PanelItem* self, GObject* source, GAsyncResult* result);
    void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*);
    void on_watcher_vanished(GDBusConnection*, const gchar*);
    void on_name_acquired(GDBusConnection*, const gchar*);
    void on_name_lost(GDBusConnection*, const gchar*);
    static void on_registered(PanelItem* self, GObject* source, GAsyncResult* result);
    void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation);
    GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError** error) const;
    void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation);
    GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError** error) const;
    static void on_host_answer(PanelItem* self, GObject* source, GAsyncResult* result);
    void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*);

    void export_objects();
    void register_with_watcher();
    // Asks the watcher whether a host (what shows the items) is registered.
    void ask_for_host();
    // Available: registered with a watcher that has a host.
    void update_available();
    void set_available(bool available);
    void emit_item_signal(const char* name, GVariant* parameters);
    void menu_changed();
    GVariant* item_property(const std::string& name) const;
    GVariant* menu_item_properties(int32_t id) const;
    GVariant* menu_layout(int32_t parent, int32_t depth) const;
    void menu_event(int32_t id, const std::string& event);
    GVariant* pixmaps(bool attention) const;

    Options m_options;
    Callbacks m_callbacks;
    std::string m_bus_name;
    base::GObjectPtr<GCancellable> m_cancellable;
    base::GObjectPtr<GDBusConnection> m_bus;
    guint m_watch = 0;
    guint m_own = 0;
    bool m_name_owned = false;
    bool m_watcher_present = false;
    bool m_registered = false;      // the watcher took the item
    bool m_host = false;            // and says a host shows its items
    guint m_watcher_signals = 0;
    guint m_item_object = 0;
    guint m_menu_object = 0;
    bool m_available = false;
    bool m_settled = false;
    std::optional<int64_t> m_unread;
    PanelMenuState m_menu_state;
    uint32_t m_menu_revision = 1;
    // What the panel gave with its last click, for the window it brings forward (Wayland).
    std::string m_activation_token;
};

}  // namespace vorda::shell
