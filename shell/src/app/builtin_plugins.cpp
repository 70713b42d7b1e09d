// The shell's own services: event subscription for pages, and the window controls a page's
// own title bar needs.
#include <gtk/gtk.h>

#include "app/app_core.h"
#include "vorda/base/main_thread.h"
#include "window/window_impl.h"

namespace vorda::shell {

namespace {

// Compares against ASCII ranges, so the result does not depend on the locale and any byte of a
// multi-byte character is refused. "file:saved-1" passes; "file saved" fails at the space, and an
// empty name fails at once.
bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

constexpr const char* kEventNameReason =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

class EventPlugin final : public Plugin {
public:
    std::string_view name() const override { return "event"; }

    std::optional<CommandResult> invoke(AppHandle& app, std::string_view command, const Json& json,
                                        const InvokeContext& context) override {
        const Args args(json, command);
        if (command == "listen") return listen(app, args, json, context);
        if (command == "unlisten") return unlisten(app, args, context);
        // An empty optional means that this service has no such command, which the bridge turns
        // into its "not found" answer; a command that fails returns an error result instead.
        return std::nullopt;
    }

private:
    static base::Result<std::string> event_name(const Args& args) {
        VORDA_TRY(auto event, args.required_string("event"));
        if (!valid_event_name(event)) return args.invalid("event", kEventNameReason);
        return event;
    }

    CommandResult listen(AppHandle& app, const Args& args, const Json& json, const InvokeContext& context) {
        VORDA_TRY(auto event, event_name(args));
        VORDA_TRY(const Json t, args.required_object("target"));
        EventTarget target;
        const auto kind = t.find("kind");
        if (kind == t.end() || !kind->is_string()) return args.invalid("target", "missing field `kind`");
        if (*kind == "Any") {
            target.kind = EventTarget::Kind::Any;
        } else if (*kind == "AnyLabel") {
            const auto label = t.find("label");
            if (label == t.end() || !label->is_string()) return args.invalid("target", "missing field `label`");
            target.kind = EventTarget::Kind::AnyLabel;
            target.label = label->get<std::string>();
        } else {
            return args.invalid("target", "unknown variant " + kind->dump() + ", expected `Any` or `AnyLabel`");
        }
        VORDA_TRY(const auto handler, args.required_integer("handler"));
        (void)json;
        PageSubscription subscription;
        subscription.event = std::move(event);
        subscription.target = target;
        subscription.window_label = context.window_label;
        subscription.origin = context.page_origin;
        subscription.handler = handler;
        return Json(core_of(app).events.subscribe_page(std::move(subscription)));
    }

    CommandResult unlisten(AppHandle& app, const Args& args, const InvokeContext& context) {
        VORDA_TRY_VOID(event_name(args));
        VORDA_TRY(const auto id, args.required_integer("eventId"));
        if (id >= 0) core_of(app).events.unsubscribe_page(context.window_label, static_cast<uint64_t>(id));
        return Json(nullptr);
    }
};

class WindowPlugin final : public Plugin {
public:
    std::string_view name() const override { return "window"; }

    std::optional<CommandResult> invoke(AppHandle& app, std::string_view command, const Json& json,
                                        const InvokeContext& context) override {
        using Operation = CommandResult (*)(WindowImpl&);
        static const std::map<std::string_view, Operation> kCommands = {
            {"close", [](WindowImpl& w) -> CommandResult { w.close(); return Json(nullptr); }},
            {"minimize", [](WindowImpl& w) -> CommandResult { w.minimize(); return Json(nullptr); }},
            {"maximize", [](WindowImpl& w) -> CommandResult { w.maximize(); return Json(nullptr); }},
            {"unmaximize", [](WindowImpl& w) -> CommandResult { w.unmaximize(); return Json(nullptr); }},
            {"start_dragging", [](WindowImpl& w) -> CommandResult { w.start_dragging(); return Json(nullptr); }},
            {"is_maximized", [](WindowImpl& w) -> CommandResult { return Json(w.is_maximized()); }},
            {"toggle_maximize",
             [](WindowImpl& w) -> CommandResult {
                 // Unconditional: a window that is not resizable is maximized too.
                 if (w.is_maximized())
                     w.unmaximize();
                 else
                     w.maximize();
                 return Json(nullptr);
             }},
            {"internal_toggle_maximize",
             [](WindowImpl& w) -> CommandResult {
                 // The drag region's double press: only a resizable window changes.
                 if (!w.is_resizable()) return Json(nullptr);
                 if (w.is_maximized())
                     w.unmaximize();
                 else
                     w.maximize();
                 return Json(nullptr);
             }},
        };
        const auto it = kCommands.find(command);
        if (it == kCommands.end()) return std::nullopt;
        const Args args(json, command);
        VORDA_TRY(const auto label, args.optional_string("label"));
        const auto window = core_of(app).windows.get(label.value_or(context.window_label));
        if (!window) return base::make_error("window not found");
        // One step on the main thread: the operation, then a flush so that the window manager
        // has the request before the page goes on.
        const bool query = command == "is_maximized";
        return base::on_main_sync([&]() -> CommandResult {
            CommandResult result = it->second(*window);
            if (!query) gdk_display_flush(gdk_display_get_default());
            return result;
        });
    }
};

}  // namespace

// The plugin classes are local to this source, so these two functions are how the rest of the
// shell gets hold of them.
std::unique_ptr<Plugin> make_event_plugin() { return std::make_unique<EventPlugin>(); }
std::unique_ptr<Plugin> make_window_plugin() { return std::make_unique<WindowPlugin>(); }

}  // namespace vorda::shell
