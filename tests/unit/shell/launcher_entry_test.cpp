// The launcher entry's badge and progress reach a dock as Update signals on the session bus,
// each carrying only what changed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "desktop/launcher_entry.h"
#include "vorda/base/glib_ptr.h"
#include "vorda/base/main_thread.h"
#include "vorda/test/private_bus.h"
#include "vorda/test/scoped_env.h"
#include "vorda/test/wait.h"

using namespace vorda;
using namespace std::chrono_literals;

namespace {

// Copies of what one signal carried, since the strings the callback gets belong to GLib.
struct Update {
    std::string sender;
    std::string path;
    std::string app_uri;
    base::GVariantPtr properties;
};

// A dock: records every Update seen on the bus.
class Dock {
public:
    // With no sender or path given, signals from any connection and object are heard. The callback
    // gets this object's address, so it must stay where it is until the destructor unsubscribes.
    explicit Dock(GDBusConnection* bus) : m_bus(bus) {
        m_subscription = g_dbus_connection_signal_subscribe(bus, nullptr, shell::LauncherEntry::kInterface, "Update",
                                                            nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_update,
                                                            this, nullptr);
    }
    ~Dock() { g_dbus_connection_signal_unsubscribe(m_bus, m_subscription); }

    std::vector<Update> updates;

private:
    static void on_update(GDBusConnection*, const char* sender, const char* path, const char*, const char*,
                          GVariant* parameters, gpointer data) {
        const char* uri = nullptr;
        GVariant* properties = nullptr;
        // &s lends a string that lives in parameters, while @a{sv} returns a new reference, which
        // the GVariantPtr below takes over.
        g_variant_get(parameters, "(&s@a{sv})", &uri, &properties);
        static_cast<Dock*>(data)->updates.push_back({sender, path, uri, base::GVariantPtr(properties)});
    }

    // Borrowed: the connection has to outlive the dock, as the test's order of declaration
    // ensures.
    GDBusConnection* m_bus;
    guint m_subscription = 0;
};

// The properties of an update as "name=value" texts in the signal's order.
std::vector<std::string> entries(const Update& update) {
    std::vector<std::string> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, update.properties.get());
    const char* name = nullptr;
    GVariant* value = nullptr;
    // The name is lent, but each value comes as a new reference, which owned releases at the end
    // of the turn.
    while (g_variant_iter_next(&iter, "{&sv}", &name, &value)) {
        const base::GVariantPtr owned(value);
        // Type annotations are on, so a count prints as int64 3, whereas a double or boolean needs
        // none.
        const base::GCharPtr text(g_variant_print(value, TRUE));
        out.push_back(std::string(name) + "=" + text.get());
    }
    return out;
}

std::string dump(const std::vector<Update>& updates) {
    std::string out;
    for (const auto& u : updates) {
        out += u.app_uri + ":";
        for (const auto& e : entries(u)) out += " " + e;
        out += "\n";
    }
    return out;
}

}  // namespace

TEST(LauncherEntry, SendsOnlyWhatChangedForTheAppsDesktopEntry) {
    base::mark_main_thread();
    test::PrivateBus bus;
    // The entry is given no connection, so the private bus's address has to be in the environment
    // before it is made.
    const test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    auto dock_bus = bus.connect();
    // Subscribed before an entry exists, because the bus does not repeat signals to a late
    // subscriber.
    Dock dock(dock_bus.get());

    shell::LauncherEntry entry("org.example.Mail-App");
    // Changes made before the bus is there go out together once it is.
    entry.set_count(3);
    entry.set_progress(0.25);
    ASSERT_TRUE(test::wait_until_dispatching([&] { return !dock.updates.empty(); }, 10s));
    EXPECT_EQ(dock.updates[0].app_uri, "application://org.example.Mail-App.desktop");
    EXPECT_EQ(dock.updates[0].path, "/com/canonical/unity/launcherentry/org_example_Mail_App");
    EXPECT_EQ(entries(dock.updates[0]),
              (std::vector<std::string>{"count=int64 3", "count-visible=true", "progress=0.25", "progress-visible=true"}));

    // A second entry on the same connection: its update arriving proves that whatever a step
    // sent before it has arrived too.
    shell::LauncherEntry marker("org.example.Marker");
    // Counts up so that each marker update differs from the last; an unchanged count would send
    // nothing.
    int64_t markers = 0;
    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::vector<std::string>> sent;
    };
    // A new value brings its visible flag along even when that was already true, as progress does
    // going from 0.25 to 1.0; hiding sends the flag alone.
    const std::vector<Step> steps = {
        {"same count again", [&] { entry.set_count(3); }, {}},
        {"count gone", [&] { entry.set_count(std::nullopt); }, {{"count-visible=false"}}},
        {"count gone again", [&] { entry.set_count(std::nullopt); }, {}},
        {"negative count shows zero", [&] { entry.set_count(-4); }, {{"count=int64 0", "count-visible=true"}}},
        {"progress past the end is full", [&] { entry.set_progress(7.0); }, {{"progress=1.0", "progress-visible=true"}}},
        {"progress done", [&] { entry.set_progress(std::nullopt); }, {{"progress-visible=false"}}},
    };
    for (const auto& step : steps) {
        const size_t before = dock.updates.size();
        step.change();
        marker.set_count(++markers);
        const std::string marked = "count=int64 " + std::to_string(markers);
        ASSERT_TRUE(test::wait_until_dispatching(
            [&] {
                // The marker's update has to be the newest and carry this step's number, or one
                // left from the step before would end the wait.
                return !dock.updates.empty() && dock.updates.back().app_uri == marker.app_uri() &&
                       entries(dock.updates.back()).front() == marked;
            },
            10s))
            << step.what << " " << dump(dock.updates);
        std::vector<std::vector<std::string>> sent;
        // Stops short of the last update, which is the marker's, so a step that sends nothing
        // yields an empty list.
        for (size_t i = before; i + 1 < dock.updates.size(); ++i) {
            if (dock.updates[i].app_uri == entry.app_uri()) sent.push_back(entries(dock.updates[i]));
        }
        EXPECT_EQ(sent, step.sent) << step.what;
    }
}
