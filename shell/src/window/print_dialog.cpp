#include "window/print_dialog.h"

#include <optional>
#include <string>
#include <utility>

#include "bridge/bridge_world.h"
#include "vorda/base/main_thread.h"
#include "vorda/base/text.h"

namespace vorda::shell {

namespace scripts {
extern const std::string_view kPrintAnnounce;
extern const std::string_view kPrintWatch;
}  // namespace scripts

namespace {

constexpr const char* kPrintHandler = "vordaPrint";
// The event a frame's print() sends its own window; only the bridge world listens for it.
constexpr const char* kPrintEvent = "__vorda_print__";
// An announcement belongs to the print request that follows it at once (the engine delivers the
// two in order); an older one is from a print that never came.
constexpr auto kAnnouncementLife = std::chrono::seconds(1);
// Or it comes just after the request (the engine's two channels keep no order between them).
constexpr auto kAnnouncementWait = std::chrono::milliseconds(250);
// A gesture is a click, key press or touch in the view this recent, not yet used by a print, in a
// frame the engine says the user acted in (where the engine says so): one gesture, one dialog.
constexpr auto kInputGesture = std::chrono::seconds(5);

void add(WebKitUserContentManager* manager, std::string_view source, const char* world) {
    std::string text = base::replace_all(std::string(source), "__PRINT_EVENT__", kPrintEvent);
    text = base::replace_all(std::move(text), "__PRINT_HANDLER__", kPrintHandler);
    auto* script = world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                            nullptr, nullptr)
                         : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

bool member_true(JSCValue* object, const char* name) {
    if (!jsc_value_object_has_property(object, name)) return false;
    const auto value = base::GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
    return jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get());
}

bool member_null(JSCValue* object, const char* name) {
    const auto value = base::GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
    return jsc_value_is_null(value.get()) || jsc_value_is_undefined(value.get());
}

}  // namespace

void PrintRequests::prepare(WebKitUserContentManager* manager) {
    add(manager, scripts::kPrintWatch, kBridgeWorld);
    add(manager, scripts::kPrintAnnounce, nullptr);
    webkit_user_content_manager_register_script_message_handler_in_world(manager, kPrintHandler, kBridgeWorld);
}

PrintRequests::PrintRequests(WebKitWebView* view, GtkWindow* parent, std::function<void()> quit)
    : m_view(view), m_parent(parent), m_quit(std::move(quit)), m_view_signals(view),
      m_manager_signals(webkit_web_view_get_user_content_manager(view)) {
    m_view_signals.connect<&PrintRequests::on_print>("print", this);
    m_view_signals.connect<&PrintRequests::on_input>("button-press-event", this);
    m_view_signals.connect<&PrintRequests::on_input>("key-press-event", this);
    m_view_signals.connect<&PrintRequests::on_input>("touch-event", this);
    m_manager_signals.connect<&PrintRequests::on_announced>(
        (std::string("script-message-received::") + kPrintHandler).c_str(), this);
}

PrintRequests::~PrintRequests() {
    m_waiting.stop();
    close_dialog();
}

void PrintRequests::user_print() {
    base::assert_main_thread();
    if (m_gate.ask(true, true, PrintGate::Clock::now()) != PrintGate::Verdict::Show) return;
    // The key press that asked is spent on this dialog.
    m_used_input = m_last_input;
    const auto operation = base::GObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(m_view));
    show(operation.get());
}

gboolean PrintRequests::on_print(WebKitWebView*, WebKitPrintOperation* operation) {
    base::assert_main_thread();
    // Handled either way: the engine's own dialog would run in a loop of its own. A request that
    // comes while one waits for its announcement is one of the same burst, and goes.
    if (m_waiting.active()) return TRUE;
    m_settings = base::GObjectPtr<GtkPrintSettings>::retain(webkit_print_operation_get_print_settings(operation));
    m_page_setup = base::GObjectPtr<GtkPageSetup>::retain(webkit_print_operation_get_page_setup(operation));
    const auto now = PrintGate::Clock::now();
    if (m_announced && now - m_announced->at <= kAnnouncementLife) {
        decide(std::exchange(m_announced, std::nullopt));
        return TRUE;
    }
    // The engine may deliver the announcement just after the request: it is waited for a moment.
    m_announced.reset();
    m_waiting.start(kAnnouncementWait, [this] { decide(std::nullopt); });
    return TRUE;
}

void PrintRequests::decide(std::optional<Announcement> announced) {
    const auto now = PrintGate::Clock::now();
    // A print the host cannot place (no announcement) is taken as a frame of another origin's
    // with no gesture: refused.
    const bool fresh_input = m_last_input > m_used_input && now - m_last_input <= kInputGesture;
    const bool gesture = announced && announced->gesture && fresh_input;
    const bool top_origin = announced && announced->top_origin;
    if (m_gate.ask(gesture, top_origin, now) == PrintGate::Verdict::Show) {
        if (gesture) m_used_input = m_last_input;
        // An operation of the app's own, with the page's settings: the engine's is made for a
        // print that holds the page until it has run, which this one no longer does.
        const auto own = base::GObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(m_view));
        if (m_settings) webkit_print_operation_set_print_settings(own.get(), m_settings.get());
        if (m_page_setup) webkit_print_operation_set_page_setup(own.get(), m_page_setup.get());
        show(own.get());
    }
    m_settings.reset();
    m_page_setup.reset();
}

void PrintRequests::on_announced(WebKitUserContentManager*, WebKitJavascriptResult* result) {
    base::assert_main_thread();
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_object(value)) return;
    Announcement announced;
    announced.at = PrintGate::Clock::now();
    announced.top_origin = member_true(value, "topOrigin");
    // The frame's own activation where the engine tells it (without it, the view's input alone).
    announced.gesture = member_null(value, "active") || member_true(value, "active");
    if (m_waiting.active()) {
        m_waiting.stop();
        decide(announced);
        return;
    }
    m_announced = announced;
}

gboolean PrintRequests::on_input(GtkWidget*, GdkEvent*) {
    m_last_input = PrintGate::Clock::now();
    return FALSE;
}

void PrintRequests::show(WebKitPrintOperation* operation) {
    m_operation = base::GObjectPtr<WebKitPrintOperation>::retain(operation);
    GtkWidget* dialog = gtk_print_unix_dialog_new(nullptr, m_parent);
    // Destroyed by this object, which its window's destruction ends first.
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
    gtk_print_unix_dialog_set_manual_capabilities(
        unix_dialog, static_cast<GtkPrintCapabilities>(GTK_PRINT_CAPABILITY_NUMBER_UP | GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT |
                                                       GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_REVERSE |
                                                       GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE |
                                                       GTK_PRINT_CAPABILITY_SCALE));
    gtk_print_unix_dialog_set_embed_page_setup(unix_dialog, TRUE);
    if (GtkPrintSettings* settings = webkit_print_operation_get_print_settings(operation))
        gtk_print_unix_dialog_set_settings(unix_dialog, settings);
    if (GtkPageSetup* setup = webkit_print_operation_get_page_setup(operation))
        gtk_print_unix_dialog_set_page_setup(unix_dialog, setup);
    base::connect_member<&PrintRequests::on_response>(dialog, "response", this);
    base::connect_member<&PrintRequests::on_dialog_key>(dialog, "key-press-event", this);
    m_dialog = dialog;
    gtk_widget_show(dialog);
}

void PrintRequests::on_response(GtkDialog* dialog, gint response) {
    base::assert_main_thread();
    if (response == GTK_RESPONSE_OK && m_operation) {
        auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
        const auto settings = base::GObjectPtr<GtkPrintSettings>::adopt(gtk_print_unix_dialog_get_settings(unix_dialog));
        if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(unix_dialog))
            gtk_print_settings_set_printer(settings.get(), gtk_printer_get_name(printer));
        webkit_print_operation_set_print_settings(m_operation.get(), settings.get());
        webkit_print_operation_set_page_setup(m_operation.get(), gtk_print_unix_dialog_get_page_setup(unix_dialog));
        webkit_print_operation_print(m_operation.get());
    }
    close_dialog();
}

gboolean PrintRequests::on_dialog_key(GtkWidget*, GdkEventKey* event) {
    const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if (modifiers == GDK_CONTROL_MASK && (event->keyval == GDK_KEY_q || event->keyval == GDK_KEY_Q)) {
        m_quit();
        return TRUE;
    }
    return FALSE;
}

void PrintRequests::close_dialog() {
    if (!m_dialog) return;
    GtkWidget* dialog = std::exchange(m_dialog, nullptr);
    g_signal_handlers_disconnect_by_data(dialog, this);
    gtk_widget_destroy(dialog);
    m_operation.reset();
    m_gate.closed(PrintGate::Clock::now());
}

}  // namespace vorda::shell
