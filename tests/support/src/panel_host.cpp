/*
 * Plays the part of a panel towards one tray item: it reads the item's properties, activates it,
 * and reads and clicks its menu over D-Bus. Requests to the item go through call(), which turns a
 * failure into a Reply instead of throwing. Property readers answer nullopt or false when a value
 * cannot be had, whereas menu() and the actions throw with the item's name. menu() asks for the
 * path of the menu, announces it, fetches the layout and has flatten() turn the tree into a list.
 * Clicking by label builds on that list and ends in the click by id.
 */
#include "vorda/test/panel_host.h"

#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "vorda/test/wait.h"

namespace vorda::test {

using namespace std::chrono_literals;

namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// The limit applies to each call by itself. menu() makes three in a row, so it can take up to 15
// seconds before it gives up.
constexpr int kCallTimeoutMs = 5000;

// A VariantPtr owns one full reference. Give it only values returned with a reference of their
// own, as the child and lookup functions of GVariant do.
struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct Reply {
    VariantPtr value;   // null when the call failed
    std::string error;  // why it failed
    // The bus's own answer for a call whose recipient left the bus without replying: the call
    // reached the item (an app that quits from its menu does just that).
    bool recipient_left = false;
};

// A call whose reply must be of `reply_type` (null: any); a reply of another type is a failure.
Reply call(GDBusConnection* connection, const std::string& name, const std::string& path,
           const char* interface, const char* method, GVariant* parameters,
           const char* reply_type) {
    Reply result;
    // GDBus refuses such a call with a critical warning and no error to report: an item with a
    // bad address is answered here, as a call that failed.
    if (!g_dbus_is_name(name.c_str()) || !g_variant_is_object_path(path.c_str())) {
        // The D-Bus call would have consumed the floating parameters. As it is not made, they are
        // sunk and released here, or they would leak.
        if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
        result.error = "not a bus name and object path: \"" + name + "\" \"" + path + "\"";
        return result;
    }
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection, name.c_str(), path.c_str(), interface, method,
                                    parameters, reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (reply) {
        result.value.reset(reply);
    } else {
        result.error = error->message;
        // Set for the bus's NoReply error only. A call that runs into kCallTimeoutMs fails with a
        // GIO timeout error instead, so an item that merely hangs does not count as having left.
        result.recipient_left = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
        g_error_free(error);
    }
    return result;
}

std::string type_of(GVariant* value) {
    return g_variant_get_type_string(value);
}

// The value of `key` in an entry's properties, or null when the item left it out. A value of
// another type is the item's fault and is reported, not taken for the default.
VariantPtr entry_property(GVariant* properties, int32_t id, const char* key, const char* type) {
    // Looked up without an expected type, because GVariant would then return null for a mismatch
    // and it would pass for a property left out.
    VariantPtr value(g_variant_lookup_value(properties, key, nullptr));
    if (value && !g_variant_is_of_type(value.get(), G_VARIANT_TYPE(type)))
        throw std::runtime_error("menu entry " + std::to_string(id) + ": property " + key +
                                 " is of type " + type_of(value.get()) + ", not " + type);
    return value;
}

// The text is copied into the result before `value` releases the variant that holds it.
std::string string_or(GVariant* properties, int32_t id, const char* key, std::string fallback) {
    auto value = entry_property(properties, id, key, "s");
    return value ? g_variant_get_string(value.get(), nullptr) : fallback;
}

bool bool_or(GVariant* properties, int32_t id, const char* key, bool fallback) {
    auto value = entry_property(properties, id, key, "b");
    return value ? g_variant_get_boolean(value.get()) : fallback;
}

// Appends the children of `node`, a (ia{sv}av) layout, each before its own children.
void flatten(GVariant* node, std::vector<PanelHost::MenuEntry>& entries) {
    // Child 0 of a layout node is its id, child 1 its properties and child 2 its children.
    VariantPtr children(g_variant_get_child_value(node, 2));
    const gsize count = g_variant_n_children(children.get());
    for (gsize i = 0; i < count; ++i) {
        // The children are an array of variants, so each takes two steps: the element, then the
        // layout boxed in it.
        VariantPtr boxed(g_variant_get_child_value(children.get(), i));
        VariantPtr child(g_variant_get_variant(boxed.get()));
        // A variant may hold anything, so the type has to be checked before the fixed positions
        // below are read.
        if (!g_variant_is_of_type(child.get(), G_VARIANT_TYPE("(ia{sv}av)")))
            throw std::runtime_error("a menu layout child is of type " + type_of(child.get()) +
                                     ", not (ia{sv}av)");
        PanelHost::MenuEntry entry;
        VariantPtr properties(g_variant_get_child_value(child.get(), 1));
        g_variant_get_child(child.get(), 0, "i", &entry.id);
        GVariant* props = properties.get();
        entry.type = string_or(props, entry.id, "type", "standard");
        // An ordinary entry ends up with an empty type, whether the item named the type "standard"
        // or left it out.
        if (entry.type == "standard") entry.type.clear();
        entry.label = string_or(props, entry.id, "label", "");
        entry.enabled = bool_or(props, entry.id, "enabled", true);
        entry.visible = bool_or(props, entry.id, "visible", true);
        entry.toggle_type = string_or(props, entry.id, "toggle-type", "");
        auto state = entry_property(props, entry.id, "toggle-state", "i");
        // The -1 keeps an entry without a state apart from one whose state is 0.
        entry.toggle_state = state ? g_variant_get_int32(state.get()) : -1;
        // Added before the recursion, which gives menu order: A with a child A1, followed by B,
        // becomes A, A1, B. The nesting depth is not kept.
        entries.push_back(std::move(entry));
        flatten(child.get(), entries);
    }
}

// The item's property `name` if it is of `type`.
VariantPtr item_property(GDBusConnection* connection, const PanelItemRef& item,
                         const std::string& name, const char* type) {
    // Get wraps the value in a variant inside a tuple, hence the two steps of unpacking below. A
    // failed call and a value of another type both come back as null.
    Reply reply = call(connection, item.bus_name, item.path, "org.freedesktop.DBus.Properties",
                       "Get", g_variant_new("(ss)", kItemInterface, name.c_str()), "(v)");
    if (!reply.value) return nullptr;
    VariantPtr boxed(g_variant_get_child_value(reply.value.get(), 0));
    VariantPtr value(g_variant_get_variant(boxed.get()));
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE(type))) return nullptr;
    return value;
}

}  // namespace

PanelHost::PanelHost(const PrivateBus& bus, PanelItemRef item)
    : m_item(std::move(item)), m_connection(bus.connect()) {}

PanelHost::~PanelHost() = default;

std::optional<std::string> PanelHost::string_property(const std::string& name) const {
    auto value = item_property(m_connection.get(), m_item, name, "s");
    if (!value) return std::nullopt;
    return g_variant_get_string(value.get(), nullptr);
}

std::optional<std::string> PanelHost::menu_path() const {
    auto value = item_property(m_connection.get(), m_item, "Menu", "o");
    if (!value) return std::nullopt;
    return g_variant_get_string(value.get(), nullptr);
}

std::optional<PanelHost::ToolTip> PanelHost::tool_tip() const {
    auto value = item_property(m_connection.get(), m_item, "ToolTip", "(sa(iiay)ss)");
    if (!value) return std::nullopt;
    const char *icon_name, *title, *description;
    // The &s pointers point into `value` and are valid only while it lives; ToolTip is built
    // before it goes. The null skips the icon pixmaps.
    g_variant_get(value.get(), "(&s@a(iiay)&s&s)", &icon_name, nullptr, &title, &description);
    return ToolTip{icon_name, title, description};
}

// True when there is at least one image and each has a positive size and exactly 4 bytes per
// pixel. A 22 by 22 image needs 22 * 22 * 4 = 1936 bytes; one wrong image makes the whole answer
// false.
bool PanelHost::has_pixmap(const std::string& name) const {
    auto value = item_property(m_connection.get(), m_item, name, "a(iiay)");
    if (!value) return false;
    const gsize count = g_variant_n_children(value.get());
    for (gsize i = 0; i < count; ++i) {
        VariantPtr image(g_variant_get_child_value(value.get(), i));
        gint32 width = 0, height = 0;
        g_variant_get_child(image.get(), 0, "i", &width);
        g_variant_get_child(image.get(), 1, "i", &height);
        VariantPtr data(g_variant_get_child_value(image.get(), 2));
        // Computed in 64 bits, as the item chooses both sides and their product could overflow an
        // int.
        const auto expected = static_cast<int64_t>(width) * static_cast<int64_t>(height) * 4;
        if (width <= 0 || height <= 0 ||
            static_cast<int64_t>(g_variant_get_size(data.get())) != expected)
            return false;
    }
    return count > 0;
}

bool PanelHost::wait_for_status(const std::string& status,
                                std::chrono::milliseconds timeout) const {
    // A property that cannot be read is nullopt, which equals no status, so polling goes on.
    return wait_until([&] { return string_property("Status") == status; }, timeout, 50ms);
}

void PanelHost::activate(int x, int y) {
    Reply reply = call(m_connection.get(), m_item.bus_name, m_item.path, kItemInterface, "Activate",
                       g_variant_new("(ii)", x, y), nullptr);
    // An item that quits on activation leaves without a reply, and that counts as success.
    if (!reply.value && !reply.recipient_left)
        throw std::runtime_error("tray item " + m_item.bus_name + m_item.path +
                                 ": Activate failed: " + reply.error);
}

std::vector<PanelHost::MenuEntry> PanelHost::menu() const {
    const std::string item = m_item.bus_name + m_item.path;
    const auto path = menu_path();
    if (!path) throw std::runtime_error("tray item " + item + " has no Menu property of type o");
    // A panel announces the menu before it reads it, so that the item can bring it up to date.
    Reply shown = call(m_connection.get(), m_item.bus_name, *path, kMenuInterface, "AboutToShow",
                       g_variant_new("(i)", 0), "(b)");
    // Only the success of AboutToShow matters. Its boolean is not read, since the layout is
    // fetched afresh in either case.
    if (!shown.value)
        throw std::runtime_error("tray item " + item + ": AboutToShow on " + *path +
                                 " failed: " + shown.error);
    const char* all_properties[] = {nullptr};
    // Asks for everything below the root: parent 0, depth -1 for no limit, and an empty list of
    // names for all properties.
    Reply layout = call(m_connection.get(), m_item.bus_name, *path, kMenuInterface, "GetLayout",
                        g_variant_new("(ii^as)", 0, -1, all_properties), "(u(ia{sv}av))");
    if (!layout.value)
        throw std::runtime_error("tray item " + item + ": GetLayout on " + *path +
                                 " failed: " + layout.error);
    // Child 0 is the layout's revision. The root only holds the top-level entries and does not
    // become an entry itself.
    VariantPtr root(g_variant_get_child_value(layout.value.get(), 1));
    std::vector<MenuEntry> entries;
    flatten(root.get(), entries);
    return entries;
}

// Returns the first entry with this label in menu order, submenus included. Hidden and disabled
// entries are found too.
std::optional<PanelHost::MenuEntry> PanelHost::entry(const std::string& label) const {
    const auto entries = menu();
    auto found = std::find_if(entries.begin(), entries.end(),
                              [&](const MenuEntry& e) { return e.label == label; });
    if (found == entries.end()) return std::nullopt;
    return *found;
}

void PanelHost::click(int32_t id) {
    const std::string item = m_item.bus_name + m_item.path;
    const auto path = menu_path();
    if (!path) throw std::runtime_error("tray item " + item + " has no Menu property of type o");
    // The time of the event, in milliseconds, as a panel passes its input event's time.
    const auto timestamp = static_cast<uint32_t>(g_get_monotonic_time() / 1000);
    // Sends the event without looking at the menu, so `id` should come from a recent menu(). The
    // timestamp keeps the low 32 bits and starts again from 0 about every 49.7 days.
    Reply reply =
        call(m_connection.get(), m_item.bus_name, *path, kMenuInterface, "Event",
             g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), timestamp), nullptr);
    if (!reply.value && !reply.recipient_left)
        throw std::runtime_error("tray item " + item + ": Event clicked on entry " +
                                 std::to_string(id) + " failed: " + reply.error);
}

// Returns false when a user could not click the entry: it is missing, hidden or disabled. A
// failing D-Bus call still throws.
bool PanelHost::click(const std::string& label) {
    const auto found = entry(label);
    if (!found || !found->visible || !found->enabled) return false;
    click(found->id);
    return true;
}

}  // namespace vorda::test
