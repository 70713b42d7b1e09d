/*
 * Carries a click on a desktop notification back to the page: the event is checked step by step,
 * the notification's id is taken from it, and a script call built from that id runs in the main
 * window. An event that fails a check, or a main window that is missing or has no web view, ends
 * the matter silently.
 */
#include "vorda/app/note_clicked.h"

#include "vorda/app/sign_in.h"
#include "vorda/shell/page_call.h"

namespace vorda::app {

namespace embedded {
extern const std::string_view kNoteClickScript;
}  // namespace embedded

std::string note_click_script(int32_t id) { return shell::page_call(embedded::kNoteClickScript, {{"id", id}}); }

std::optional<int32_t> clicked_note_id(const shell::Json& event) {
    if (!event.is_object()) return std::nullopt;
    const auto action = event.find("actionId");
    if (action == event.end() || !action->is_string() || action->get<std::string>() != "tap") return std::nullopt;
    const auto notification = event.find("notification");
    if (notification == event.end() || !notification->is_object()) return std::nullopt;
    const auto id = notification->find("id");
    if (id == notification->end() || !id->is_number_integer()) return std::nullopt;
    const int64_t value = id->get<int64_t>();
    // Compared as 64 bits before narrowing: 2147483648 would otherwise become -2147483648 and name
    // another notification.
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

void note_clicked(shell::AppHandle& app, const shell::Json& event) {
    const auto id = clicked_note_id(event);
    if (!id) return;
    const auto window = app.get_window("main");
    if (!window || !window->has_webview()) return;
    // Only the site's own document hears of its notifications' clicks.
    window->evaluate_script_for_origin(note_click_script(*id), site_origin_of(app.settings()));
}

}  // namespace vorda::app
