#include "window/window_impl.h"

#include <cstdio>
#include <functional>

#include "bridge/event_delivery_rules.h"
#include "bridge/bridge_world.h"
#include "bridge/scripts.h"
#include "downloads/download_manager.h"
#include "engine/webkit_ptr.h"
#include "permissions/permission_requests.h"
#include "vorda/base/glib_callbacks.h"
#include "vorda/base/glib_ptr.h"
#include "vorda/base/i18n.h"
#include "vorda/base/main_thread.h"
#include "vorda/base/startup_trace.h"
#include "vorda/base/text.h"
#include "vorda/machine/folders.h"
#include "vorda/machine/rendering.h"
#include "window/print_dialog.h"

namespace vorda::shell {

namespace {

void add_script(WebKitUserContentManager* manager, std::string_view source, InjectIn frames = InjectIn::TopFrame) {
    if (source.empty()) return;
    const std::string text(source);
    const auto script = WebKitUserScriptPtr::adopt(webkit_user_script_new(
        text.c_str(), frames == InjectIn::TopFrame ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());
}

// The top document announces its own navigations through the engine's navigation interface,
// seen from the bridge world. Where the engine has it switched off by default, it is switched on
// for this view and hidden again from the pages. True when the pages need that hiding.
bool enable_navigation_interface(WebKitSettings* settings) {
    const auto features = WebKitFeatureListPtr::adopt(webkit_settings_get_all_features());
    bool hide = false;
    for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
        if (g_strcmp0(webkit_feature_get_identifier(feature), "NavigationAPI") != 0) continue;
        if (!webkit_settings_get_feature_enabled(settings, feature)) {
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
            hide = true;
        }
        break;
    }
    return hide;
}

// Sets the engine's feature `identifier` for the view, where the engine has one of that name.
void set_feature(WebKitSettings* settings, const char* identifier, bool enabled) {
    const auto features = WebKitFeatureListPtr::adopt(webkit_settings_get_all_features());
    for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
        if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) != 0) continue;
        webkit_settings_set_feature_enabled(settings, feature, enabled);
        return;
    }
}

// `script` behind a check of the document's origin, for the bridge world.
std::string guarded(const std::string& script, const std::string& origin) {
    return "if (window.origin === " + Json(origin).dump() + ") {\n" + script + "\n}";
}

// The pixels stay the settings' own: the settings live as long as the application.
base::GObjectPtr<GdkPixbuf> icon_pixbuf(const WindowIcon& icon) {
    if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != size_t(icon.width) * icon.height * 4)
        return nullptr;
    const auto bytes = base::GBytesPtr::adopt(g_bytes_new_static(icon.rgba.data(), icon.rgba.size()));
    return base::GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                                        icon.width, icon.height, icon.width * 4));
}

std::string request_uri(WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? uri : "";
}

}  // namespace

WindowImpl::WindowImpl(WindowHost& host, WindowOptions options)
    : m_host(host), m_options(std::move(options)), m_label(m_options.label) {}

WindowImpl::~WindowImpl() = default;

base::Result<std::shared_ptr<WindowImpl>> WindowImpl::create(WindowHost& host, WindowOptions options) {
    if (!base::is_main_thread()) return base::make_error("windows are created on the main thread");
    if (options.label.empty()) return base::make_error("a window needs a label");
    if (host.has_window(options.label)) return base::make_error("a window with label `" + options.label + "` already exists");

    std::shared_ptr<WindowImpl> self(new WindowImpl(host, std::move(options)));
    const WindowOptions& o = self->m_options;
    const Settings& app_settings = host.settings();

    const auto manager = base::GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    host.install_bridge(manager.get(), o.label);
    // Page scripts, top frame, document start, in this order: the shell's own, the services'
    // in registration order, the page-API object with the services' parts, the application's.
    add_script(manager.get(), base::replace_all(std::string(scripts::kIpc), std::string(scripts::kIpcTagPlaceholder),
                                                std::string(scripts::kIpcTag)));
    add_script(manager.get(), scripts::kDrag);
    for (const auto script : host.page_scripts()) add_script(manager.get(), script);
    add_script(manager.get(), scripts::kApi);
    for (const auto script : host.page_api_scripts()) add_script(manager.get(), script);
    for (const auto& script : o.init_scripts) add_script(manager.get(), script);

    const auto settings = base::GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
    // Without a usable GPU, accelerated compositing runs on software GL: slower to the first
    // paint and heavier than the engine's CPU mode.
    if (machine::rendering::process_choice().mode == machine::rendering::Mode::Cpu)
        webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The top document's window.focus() reaches the window whatever the engine thinks of it: the
    // page's notifications are the app's own, whose clicks the engine does not see, and the
    // window's owner decides (on_focus_request) whether a request brings the window forward.
    if (o.on_focus_request) set_feature(settings.get(), "WindowFocusRestricted", false);
    if (enable_navigation_interface(settings.get()))
        add_script(manager.get(), scripts::kHideNavigation, InjectIn::AllFrames);
    // Calls from the site: capture devices and peer connections, asked for in a dialog. The
    // engine's stand-in devices exist in test builds only.
    webkit_settings_set_enable_media_stream(settings.get(), TRUE);
    webkit_settings_set_enable_webrtc(settings.get(), TRUE);
    webkit_settings_set_enable_mock_capture_devices(settings.get(), app_settings.mock_capture_devices);
    add_script(manager.get(), scripts::kFramePermissions, InjectIn::AllFrames);
    PrintRequests::prepare(manager.get());
    // Both widgets are held until the window's destruction, beside the references that the
    // window (its own, as a toplevel) and the container (the view) keep.
    self->m_view = base::GObjectPtr<WebKitWebView>::retain(
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host.web_context(), "user-content-manager",
                                     manager.get(), "settings", settings.get(), nullptr)));
    base::startup_moment("view");
    // The page is asked for first: the engine starts its page process with the load, and that
    // process's start is the longest wait before the first paint. The window and everything
    // else below are made while it starts (the desktop's colour scheme too, which may have to
    // wait for the desktop's answer and then load the toolkit's dark theme); the engine's
    // signals come from the main loop, after all of them are connected.
    if (!o.start_url.empty()) {
        self->load_uri(o.start_url);
        base::startup_moment("load started");
    }
    // Until the page paints, the view shows the desktop's light or dark: a dark desktop gets no
    // white frame while the site answers.
    if (host.desktop_prefers_dark()) {
        const GdkRGBA dark{0.14, 0.14, 0.14, 1.0};
        webkit_web_view_set_background_color(self->web_view(), &dark);
        self->m_dark_until_loaded = true;
    }
    self->m_window = base::GObjectPtr<GtkWindow>::retain(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    gtk_window_set_title(self->gtk_window(), o.title.c_str());
    gtk_window_set_default_size(self->gtk_window(), o.width, o.height);
    // The minimum is the page area's: the toolkit adds whatever it draws around it (the title bar
    // and shadows it draws itself on Wayland), where window geometry hints would count them in
    // and leave the page smaller than the minimum.
    if (o.min_width > 0 || o.min_height > 0)
        gtk_widget_set_size_request(GTK_WIDGET(self->web_view()), o.min_width > 0 ? o.min_width : -1,
                                    o.min_height > 0 ? o.min_height : -1);
    gtk_window_set_resizable(self->gtk_window(), o.resizable);
    self->m_resizable = o.resizable;
    if (const auto icon = icon_pixbuf(app_settings.window_icon)) gtk_window_set_icon(self->gtk_window(), icon.get());
    // The page, with room above it for the find bar, made when first asked for: its widgets load
    // the icon theme, which a window that never searches does not need.
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    self->m_column = column;
    gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(self->web_view()), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(self->gtk_window()), column);
    if (o.label == kMainWindowLabel) {
        self->m_state = std::make_unique<StateKeeper>(
            self->gtk_window(), self->web_view(),
            window_state_path(app_settings.instance_id(), g_getenv("XDG_STATE_HOME"), g_get_home_dir()));
        self->m_state->restore(o.width, o.height, o.min_width, o.min_height);
    }

    self->m_self = self;
    self->connect_signals();
    self->m_recovery = std::make_unique<PageRecovery>(
        self->web_view(), self->gtk_window(), PageRecovery::Site{app_settings.site_host, app_settings.site_host},
        [raw = self.get()](const std::string& url) { raw->load_uri(url); }, app_settings.recovery_timings);
    auto answers = machine::web_data_folder(app_settings.instance_id(), g_getenv("XDG_DATA_HOME"), g_get_home_dir());
    if (answers) *answers += "/permissions.json";
    self->m_permissions = std::make_unique<PermissionRequests>(
        self->web_view(), self->gtk_window(), PermissionRequests::Site{app_settings.site_origin, app_settings.site_host},
        self->m_document, std::move(answers));
    self->m_print = std::make_unique<PrintRequests>(self->web_view(), self->gtk_window(),
                                                    [&host = self->m_host] { host.quit_requested(); });
    host.window_made(self);

    if (o.start_in_background) {
        // Everything inside is ready to draw; the window itself waits to be asked for.
        gtk_widget_show_all(column);
    } else {
        gtk_widget_show_all(GTK_WIDGET(self->gtk_window()));
        gtk_window_present(self->gtk_window());
        base::startup_moment("window shown");
    }
    return self;
}

void WindowImpl::connect_signals() {
    // Disconnected in on_destroy: the view goes on emitting while the window's destruction
    // tears it down, after this object may be gone.
    m_view_signals = base::SignalHandlers(m_view.get());
    m_view_signals.connect<&WindowImpl::on_decide_policy>("decide-policy", this);
    m_view_signals.connect<&WindowImpl::on_create>("create", this);
    m_view_signals.connect<&WindowImpl::on_load_changed>("load-changed", this);
    m_view_signals.connect<&WindowImpl::on_page_process_ended>("web-process-terminated", this);
    // Ctrl+wheel zooms before the page sees the wheel.
    m_view_signals.connect<&WindowImpl::on_scroll>("scroll-event", this);
    m_view_signals.connect<&WindowImpl::on_context_menu>("context-menu", this);
    // The engine takes the keyboard focus for the view when the top document's window.focus()
    // is let through (the engine allows it only while the page handles a notification's click
    // or a user's gesture); a click into the view takes it too.
    if (m_options.on_focus_request) m_view_signals.connect<&WindowImpl::on_view_grab_focus>("grab-focus", this);
    m_view_signals.connect<&WindowImpl::on_drag_motion>("drag-motion", this, G_CONNECT_AFTER);
    m_view_signals.connect<&WindowImpl::on_drag_leave>("drag-leave", this, G_CONNECT_AFTER);
    m_view_signals.connect<&WindowImpl::on_drag_drop>("drag-drop", this, G_CONNECT_AFTER);
    // The app decides what a page title means to it (the main window's carries the unread count).
    m_view_signals.connect<&WindowImpl::on_title>("notify::title", this);
    m_window_signals = base::SignalHandlers(m_window.get());
    m_window_signals.connect<&WindowImpl::on_configure>("configure-event", this);
    m_window_signals.connect<&WindowImpl::on_focus_in>("focus-in-event", this);
    m_window_signals.connect<&WindowImpl::on_focus_out>("focus-out-event", this);
    m_window_signals.connect<&WindowImpl::on_delete>("delete-event", this);
    m_window_signals.connect<&WindowImpl::on_destroy>("destroy", this);
    m_window_signals.connect<&WindowImpl::on_shown>("show", this);
    m_window_signals.connect<&WindowImpl::on_key_first>("key-press-event", this);
    // After the window's own handling, which hands the key to the page first: only what the
    // page left unhandled (did not prevent) arrives here.
    m_window_signals.connect<&WindowImpl::on_key_unhandled>("key-press-event", this, G_CONNECT_AFTER);

    m_window_signals.connect<&WindowImpl::on_hidden>("hide", this);
    m_window_signals.connect<&WindowImpl::on_scale_factor>("notify::scale-factor", this);
}

// ---- Engine decisions -----------------------------------------------------------------------

gboolean WindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    base::assert_main_thread();
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        if (!m_options.on_navigation) return FALSE;
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        NavigationRequest request;
        request.url = request_uri(action);
        request.user_gesture = webkit_navigation_action_is_user_gesture(action);
        request.main_frame =
            m_main_frame.is_main_frame(request.url, webkit_navigation_action_is_redirect(action),
                                             webkit_web_view_get_uri(web_view()), MainFrameTracker::Clock::now());
        request.document_origin = m_document.origin();
        // What a download of this address needs to be saved from another origin: the user's
        // gesture, or the site's own top document moving there.
        if (request.user_gesture ||
            (request.main_frame && origin_of(m_host.settings().site_origin.c_str()) == request.document_origin))
            m_host.download_asked(request.url);
        NavigationDecision answer = NavigationDecision::Block;
        // A rule that fails blocks the navigation (the safe answer); nothing may unwind into the
        // engine's signal.
        try {
            answer = m_options.on_navigation(request);
        } catch (...) {
        }
        if (answer == NavigationDecision::Allow)
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        WebKitURIRequest* asked = webkit_response_policy_decision_get_request(response);
        const char* uri = asked ? webkit_uri_request_get_uri(asked) : nullptr;
        if (answer_response_decision(response, m_host.settings().site_origin,
                                     uri && m_host.download_was_asked(uri)) == ResponseAction::Refuse)
            m_host.download_refused(uri ? uri : "");
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        if (m_options.on_new_window) {
            // A failing handler opens nothing, which is what the decision below does anyway.
            try {
                m_options.on_new_window({request_uri(action), bool(webkit_navigation_action_is_user_gesture(action))});
            } catch (...) {
            }
        }
        // The engine never opens a second window.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

GtkWidget* WindowImpl::on_create(WebKitWebView*, WebKitNavigationAction* action) {
    base::assert_main_thread();
    // Reached for requests that skip the new-window decision (an empty address or about:blank).
    if (m_options.on_new_window) {
        // As for the new-window decision: a failing handler opens nothing, and nothing unwinds
        // into the engine.
        try {
            m_options.on_new_window({request_uri(action), bool(webkit_navigation_action_is_user_gesture(action))});
        } catch (...) {
        }
    }
    return nullptr;
}

void WindowImpl::note_main_navigation(std::string url) {
    base::assert_main_thread();
    m_main_frame.announced(std::move(url), MainFrameTracker::Clock::now());
}

void WindowImpl::load_uri(const std::string& url) {
    base::assert_main_thread();
    m_main_frame.host_load(url);
    webkit_web_view_load_uri(web_view(), url.c_str());
}

void WindowImpl::on_load_changed(WebKitWebView*, WebKitLoadEvent event) {
    base::assert_main_thread();
    if (!m_committed_once) {
        if (event == WEBKIT_LOAD_STARTED) base::startup_moment("request sent");
        if (event == WEBKIT_LOAD_COMMITTED) {
            base::startup_moment("committed");
            trace_first_paint();
        }
    }
    if (event == WEBKIT_LOAD_COMMITTED) {
        m_committed_once = true;
        m_document.note_committed(web_view());
        // What the document before asked for ends with it: its subscriptions, its questions.
        m_host.document_changed(m_label);
        if (m_permissions) m_permissions->document_changed();
    }
    // Also after a failed load, which ends with the engine's error page.
    if (event == WEBKIT_LOAD_FINISHED) {
        m_host.page_loaded();
        // The page is drawn: a page without a background of its own gets the engine's white.
        if (std::exchange(m_dark_until_loaded, false)) {
            const GdkRGBA white{1.0, 1.0, 1.0, 1.0};
            webkit_web_view_set_background_color(web_view(), &white);
        }
    }
}

void WindowImpl::on_page_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason) {
    base::assert_main_thread();
    // Ended by the app itself (the window is closing, a hung page was reloaded): nothing to learn.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || m_committed_once) return;
    m_host.page_process_ended_before_first_page();
}

// ---- Window events ----------------------------------------------------------------------------

gboolean WindowImpl::on_configure(GtkWidget*, GdkEventConfigure* event) {
    base::assert_main_thread();
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(gtk_window(), &width, &height);
    gtk_window_get_position(gtk_window(), &x, &y);
    (void)event;
    if (width != m_last_width || height != m_last_height) {
        m_last_width = width;
        m_last_height = height;
        m_host.emit(m_label, "window://resized", {{"width", width}, {"height", height}});
    }
    if (x != m_last_x || y != m_last_y) {
        m_last_x = x;
        m_last_y = y;
        m_host.emit(m_label, "window://moved", {{"x", x}, {"y", y}});
    }
    return FALSE;
}

gboolean WindowImpl::on_focus_in(GtkWidget*, GdkEvent*) {
    base::assert_main_thread();
    m_host.emit(m_label, "window://focus", nullptr);
    return FALSE;
}

gboolean WindowImpl::on_focus_out(GtkWidget*, GdkEvent*) {
    base::assert_main_thread();
    m_host.emit(m_label, "window://blur", nullptr);
    return FALSE;
}

gboolean WindowImpl::on_delete(GtkWidget*, GdkEvent*) {
    base::assert_main_thread();
    m_host.emit(m_label, "window://close-requested", nullptr);
    if (m_host.close_hides(m_label)) {
        hide_now();
        return TRUE;
    }
    return FALSE;
}

// ---- Keys -------------------------------------------------------------------------------------

gboolean WindowImpl::on_key_first(GtkWidget*, GdkEventKey* event) {
    base::assert_main_thread();
    // The window sees a key before the page does: the dictionaries are there for the first word.
    if (!std::exchange(m_typed, true)) m_host.typing_started();
    return apply_key(*event, false);
}

gboolean WindowImpl::on_key_unhandled(GtkWidget*, GdkEventKey* event) {
    base::assert_main_thread();
    return apply_key(*event, true);
}

bool WindowImpl::apply_key(const GdkEventKey& event, bool page_first) {
    const auto modifiers = GdkModifierType(event.state & gtk_accelerator_get_default_mod_mask());
    const WindowKey* key = find_window_key(event.keyval, modifiers, page_first);
    return key && carry_out(key->action);
}

bool WindowImpl::carry_out(WindowAction action) {
    switch (action) {
        case WindowAction::Close:
            gtk_window_close(gtk_window());
            return true;
        case WindowAction::Quit:
            m_host.quit_requested();
            return true;
        case WindowAction::Reload:
            // Reloading is the recovery room's: on the window's own problem page it tries the
            // address that page stands for.
            if (m_recovery) m_recovery->reload();
            return true;
        case WindowAction::ZoomIn:
            set_zoom(zoom_in(webkit_web_view_get_zoom_level(web_view())));
            return true;
        case WindowAction::ZoomOut:
            set_zoom(zoom_out(webkit_web_view_get_zoom_level(web_view())));
            return true;
        case WindowAction::ZoomReset:
            set_zoom(1.0);
            return true;
        case WindowAction::Find:
            find_bar().show();
            return true;
        case WindowAction::FindNext:
        case WindowAction::FindPrevious:
            // Without an open find bar the key is the page's.
            if (!m_find_bar || !m_find_bar->open()) return false;
            if (action == WindowAction::FindNext) m_find_bar->next();
            else m_find_bar->previous();
            return true;
        case WindowAction::Print:
            print();
            return true;
    }
    return false;
}

gboolean WindowImpl::on_scroll(GtkWidget*, GdkEventScroll* event) {
    base::assert_main_thread();
    if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) return FALSE;
    const double zoom = webkit_web_view_get_zoom_level(web_view());
    double dx = 0, dy = 0;
    if (event->direction == GDK_SCROLL_UP || (event->direction == GDK_SCROLL_SMOOTH &&
                                               gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), &dx, &dy) &&
                                               dy < 0)) {
        set_zoom(zoom_in(zoom));
        return TRUE;
    }
    if (event->direction == GDK_SCROLL_DOWN || (event->direction == GDK_SCROLL_SMOOTH && dy > 0)) {
        set_zoom(zoom_out(zoom));
        return TRUE;
    }
    return FALSE;
}

// ---- Context menu -----------------------------------------------------------------------------

namespace {

// What the engine offers that would open a window inside the app or load a page in it: the app
// has one window on one site, and links leave it through the browser.
bool opens_inside(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
        case WEBKIT_CONTEXT_MENU_ACTION_STOP:
            return true;
        default:
            return false;
    }
}

// A menu entry that does `act` with the link's address, which goes with the entry: a later menu
// cannot change what this one does.
struct LinkTarget {
    std::string uri;
    std::function<void(const std::string&)> act;
    void activate(GSimpleAction*, GVariant*) { act(uri); }
};

WebKitContextMenuItem* link_entry(const char* name, const char* label, std::string uri,
                                  std::function<void(const std::string&)> act) {
    const auto action = base::GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(name, nullptr));
    base::connect_owned<&LinkTarget::activate>(action.get(), "activate",
                                               std::unique_ptr<LinkTarget>(new LinkTarget{std::move(uri), std::move(act)}));
    return webkit_context_menu_item_new_from_gaction(G_ACTION(action.get()), label, nullptr);
}

// What hears of a menu entry's choice, owned by the handler of the entry's action.
struct Chosen {
    std::function<void()> chosen;
    void activated(GAction*, GVariant*) { chosen(); }
    void older_activated(GtkAction*) { chosen(); }
};

// Calls `chosen` when the user chooses the engine's own `item` from the menu, and only then:
// nothing a page runs activates a menu entry. Engines differ in what tells of the choice. Where
// the entry's action is a plain action with an "activate" signal, the menu activates that
// action. Where it is the engine's own action type, which has no signals, that action
// activates the entry's older-style action (kept for applications that still use it) as it is
// chosen, before the page hears of the choice; that one is watched then. Only one of them is,
// so that a choice is told once.
void on_chosen(WebKitContextMenuItem* item, std::function<void()> chosen) {
    GAction* entry = webkit_context_menu_item_get_gaction(item);
    if (entry && g_signal_lookup("activate", G_OBJECT_TYPE(entry)) != 0) {
        base::connect_owned<&Chosen::activated>(entry, "activate", std::unique_ptr<Chosen>(new Chosen{std::move(chosen)}));
        return;
    }
    GtkAction* older = nullptr;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    older = webkit_context_menu_item_get_action(item);
    G_GNUC_END_IGNORE_DEPRECATIONS
    // Without either the choice goes untold, and the download the entry starts is judged as one
    // nobody asked for.
    if (older)
        base::connect_owned<&Chosen::older_activated>(older, "activate", std::unique_ptr<Chosen>(new Chosen{std::move(chosen)}));
}

}  // namespace

gboolean WindowImpl::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit) {
    base::assert_main_thread();
    const bool link = webkit_hit_test_result_context_is_link(hit);
    // Backwards, so that removing an item leaves the ones still to look at where they were.
    for (int i = static_cast<int>(webkit_context_menu_get_n_items(menu)) - 1; i >= 0; --i) {
        WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, static_cast<guint>(i));
        const auto action = webkit_context_menu_item_get_stock_action(item);
        // The entries that save: the download they start was the user's choice, whatever
        // origin its address has.
        const char* saved = action == WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK    ? webkit_hit_test_result_get_link_uri(hit)
                            : action == WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK ? webkit_hit_test_result_get_image_uri(hit)
                            : action == WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK ||
                                      action == WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK
                                ? webkit_hit_test_result_get_media_uri(hit)
                                : nullptr;
        if (saved) {
            on_chosen(item, [weak = weak_from_this(), url = std::string(saved)] {
                if (const auto window = weak.lock(); window && !window->m_destroyed) window->m_host.download_asked(url);
            });
        }
        if (opens_inside(action) || (link && action == WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD))
            webkit_context_menu_remove(menu, item);
    }
    if (link) {
        const char* uri = webkit_hit_test_result_get_link_uri(hit);
        const std::string address = uri ? uri : "";
        webkit_context_menu_insert(
            menu,
            link_entry("copy-link-address", base::tr("Copy Link Address"), address,
                       [](const std::string& text) {
                           gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), -1);
                       }),
            0);
        const auto& offers = m_options.offers_open_in_browser;
        if (m_options.on_open_in_browser && (!offers || offers(address))) {
            webkit_context_menu_insert(menu,
                                       link_entry("open-link-in-browser", base::tr("Open Link in Browser"), address,
                                                  [weak = weak_from_this()](const std::string& url) {
                                                      const auto window = weak.lock();
                                                      if (window && window->m_options.on_open_in_browser)
                                                          window->m_options.on_open_in_browser(url);
                                                  }),
                                       0);
        }
    }
    // VORDA_DEBUG_CONTEXT_MENU=1: the entries as offered go to standard error.
    if (g_strcmp0(g_getenv("VORDA_DEBUG_CONTEXT_MENU"), "1") == 0) {
        std::string entries;
        for (guint i = 0; i < webkit_context_menu_get_n_items(menu); ++i) {
            WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
            if (webkit_context_menu_item_is_separator(item)) continue;
            GtkAction* gtk_action = nullptr;
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gtk_action = webkit_context_menu_item_get_action(item);
            const char* label = gtk_action ? gtk_action_get_label(gtk_action) : nullptr;
            G_GNUC_END_IGNORE_DEPRECATIONS
            std::string text = label ? label : "?";
            std::erase(text, '_');  // the mnemonic marks
            entries += std::string(entries.empty() ? "" : " | ") + text;
        }
        std::fprintf(stderr, "vorda: context menu: %s\n", entries.c_str());
    }
    // A menu with no entry left is not shown at all.
    return webkit_context_menu_get_n_items(menu) == 0;
}

FindBar& WindowImpl::find_bar() {
    if (!m_find_bar) {
        m_find_bar = std::make_unique<FindBar>(web_view());
        gtk_box_pack_start(GTK_BOX(m_column), m_find_bar->widget(), FALSE, FALSE, 0);
        gtk_box_reorder_child(GTK_BOX(m_column), m_find_bar->widget(), 0);
        gtk_widget_show(m_find_bar->widget());
    }
    return *m_find_bar;
}

namespace {

// Says "first paint" at the frame clock's next paint, then lets go of the clock.
struct FirstPaint {
    gulong handler = 0;
    void painted(GdkFrameClock* clock) {
        base::startup_moment("first paint");
        // Disconnecting destroys this object: nothing of it is touched after.
        g_signal_handler_disconnect(clock, handler);
    }
};

}  // namespace

void WindowImpl::trace_first_paint() {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(gtk_window()));
    if (!clock) return;
    // The first frame the window paints after the page committed: the page's first paint as the
    // window shows it (within a frame).
    auto paint = std::make_unique<FirstPaint>();
    FirstPaint* raw = paint.get();
    raw->handler = base::connect_owned<&FirstPaint::painted>(clock, "after-paint", std::move(paint));
}

void WindowImpl::set_zoom(double level) {
    if (level == webkit_web_view_get_zoom_level(web_view())) return;
    webkit_web_view_set_zoom_level(web_view(), level);
    if (m_state) m_state->zoom_changed();
}

void WindowImpl::print() {
    if (m_print) m_print->user_print();
}

void WindowImpl::on_view_grab_focus(GtkWidget*) {
    base::assert_main_thread();
    if (!m_options.on_focus_request) return;
    // Nothing may unwind into the toolkit's signal.
    try {
        m_options.on_focus_request(m_document.origin());
    } catch (...) {
    }
}

void WindowImpl::on_shown(GtkWidget*) {
    m_host.visibility_changed(m_label, true);
}

void WindowImpl::on_hidden(GtkWidget*) {
    m_host.visibility_changed(m_label, false);
}

void WindowImpl::hide_now() {
    base::assert_main_thread();
    if (m_destroyed || !gtk_widget_get_visible(GTK_WIDGET(gtk_window()))) return;
    int x = 0, y = 0;
    gtk_window_get_position(gtk_window(), &x, &y);
    m_hidden_at = std::make_pair(x, y);
    gtk_widget_hide(GTK_WIDGET(gtk_window()));
}

void WindowImpl::show_now() {
    base::assert_main_thread();
    if (m_destroyed || gtk_widget_get_visible(GTK_WIDGET(gtk_window()))) return;
    if (m_hidden_at) gtk_window_move(gtk_window(), m_hidden_at->first, m_hidden_at->second);
    gtk_widget_show(GTK_WIDGET(gtk_window()));
}

void WindowImpl::bring_back_now(const std::string& activation_token) {
    base::assert_main_thread();
    if (m_destroyed) return;
    if (!activation_token.empty()) gtk_window_set_startup_id(gtk_window(), activation_token.c_str());
    show_now();
    gtk_window_deiconify(gtk_window());
    gtk_window_present_with_time(gtk_window(), GDK_CURRENT_TIME);
}

bool WindowImpl::in_front() const {
    base::assert_main_thread();
    return !m_destroyed && gtk_widget_get_visible(GTK_WIDGET(gtk_window())) && gtk_window_is_active(gtk_window());
}

void WindowImpl::on_destroy(GtkWidget*) {
    base::assert_main_thread();
    if (m_state) m_state->flush();
    m_state.reset();
    m_find_bar.reset();
    m_destroyed = true;
    m_host.emit(m_label, "window://destroyed", nullptr);
    m_recovery.reset();
    m_permissions.reset();
    m_print.reset();
    m_view_signals.disconnect();
    m_window_signals.disconnect();
    m_view.reset();
    m_window.reset();
    // The host may end the event loop when the last window has gone.
    auto keep = std::move(m_self);
    m_host.window_gone(m_label);
}

void WindowImpl::on_title(GObject*, GParamSpec*) {
    base::assert_main_thread();
    const char* title = webkit_web_view_get_title(web_view());
    m_host.page_title_changed(m_label, title ? title : "");
}

void WindowImpl::on_scale_factor(GObject*, GParamSpec*) {
    base::assert_main_thread();
    m_host.emit(m_label, "window://scale-change",
                      {{"scaleFactor", gtk_widget_get_scale_factor(GTK_WIDGET(gtk_window()))}});
}

gboolean WindowImpl::on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint) {
    base::assert_main_thread();
    const Json position = {{"x", x}, {"y", y}};
    if (!m_drag_inside) {
        m_drag_inside = true;
        m_host.emit(m_label, "window://drag-enter", {{"position", position}});
    }
    m_host.emit(m_label, "window://drag-over", {{"position", position}});
    return FALSE;
}

void WindowImpl::on_drag_leave(GtkWidget*, GdkDragContext*, guint) {
    base::assert_main_thread();
    if (!m_drag_inside) return;
    m_drag_inside = false;
    m_host.emit(m_label, "window://drag-leave", nullptr);
}

gboolean WindowImpl::on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint) {
    base::assert_main_thread();
    m_drag_inside = false;
    m_host.emit(m_label, "window://drag-drop", {{"position", {{"x", x}, {"y", y}}}});
    return FALSE;
}

// ---- Operations -------------------------------------------------------------------------------

void WindowImpl::post(void (*operation)(WindowImpl&)) {
    // On the main thread the operation happens at once, in order with what the caller does next.
    if (base::is_main_thread()) {
        if (!m_destroyed) operation(*this);
        return;
    }
    base::post_to_main([self = shared_from_this(), operation] {
        if (!self->m_destroyed) operation(*self);
    });
}

void WindowImpl::evaluate_script_for_origin(std::string script, std::string origin) {
    base::post_to_main([self = shared_from_this(), script = guarded(script, origin)] {
        if (self->m_destroyed) return;
        webkit_web_view_evaluate_javascript(self->web_view(), script.c_str(), static_cast<gssize>(script.size()), kBridgeWorld,
                                            nullptr, nullptr, nullptr, nullptr);
    });
}

void WindowImpl::deliver_event(int64_t handler, const Json& message, const std::string& origin) {
    evaluate_script_for_origin(event_delivery_script(handler, message, origin), origin);
}

void WindowImpl::unminimize() {
    post([](WindowImpl& w) { gtk_window_deiconify(w.gtk_window()); });
}
void WindowImpl::show() {
    post([](WindowImpl& w) { w.show_now(); });
}
void WindowImpl::set_focus() {
    post([](WindowImpl& w) { gtk_window_present_with_time(w.gtk_window(), GDK_CURRENT_TIME); });
}
void WindowImpl::bring_forward(std::string activation_token) {
    base::post_to_main([self = shared_from_this(), token = std::move(activation_token)] {
        if (!self->m_destroyed) self->bring_back_now(token);
    });
}
void WindowImpl::minimize() {
    post([](WindowImpl& w) { gtk_window_iconify(w.gtk_window()); });
}
void WindowImpl::maximize() {
    post([](WindowImpl& w) { gtk_window_maximize(w.gtk_window()); });
}
void WindowImpl::unmaximize() {
    post([](WindowImpl& w) { gtk_window_unmaximize(w.gtk_window()); });
}
void WindowImpl::close() {
    post([](WindowImpl& w) { gtk_window_close(w.gtk_window()); });
}
void WindowImpl::start_dragging() {
    post([](WindowImpl& w) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.gtk_window()));
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        // The move follows the held primary button. Once it is up (a quick click), the window
        // manager would start a move that waits for a release that never comes, holding the
        // pointer and swallowing the next presses (the second press of a double press too).
        GdkModifierType buttons{};
        gdk_device_get_state(pointer, gtk_widget_get_window(GTK_WIDGET(w.gtk_window())), nullptr, &buttons);
        if (!(buttons & GDK_BUTTON1_MASK)) return;
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(w.gtk_window(), 1, x, y, GDK_CURRENT_TIME);
    });
}
void WindowImpl::set_resizable(bool resizable) {
    m_resizable = resizable;
    base::post_to_main([self = shared_from_this(), resizable] {
        if (!self->m_destroyed) gtk_window_set_resizable(self->gtk_window(), resizable);
    });
}

bool WindowImpl::is_maximized() {
    return base::on_main_sync([self = shared_from_this()] {
        return !self->m_destroyed && gtk_window_is_maximized(self->gtk_window());
    });
}

bool WindowImpl::is_resizable() { return m_resizable; }

}  // namespace vorda::shell
