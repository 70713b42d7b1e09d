// A page that plays media is a player on the session bus, for the desktop's media controls and
// media keys: named after the app, with the page's metadata, and its controls reach the page.
#include <gio/gio.h>

#include <memory>

#include "desktop_session.h"

using namespace vorda;
using namespace vorda::e2e;
using json = nlohmann::json;

namespace {

struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

constexpr const char* kPlayerPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRoot = "org.mpris.MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";

VariantPtr call(GDBusConnection* bus, const std::string& name, const char* path, const char* interface,
                const char* method, GVariant* args, std::string* error_text = nullptr) {
    GError* error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus, name.c_str(), path, interface, method, args, nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error));
    if (error) {
        if (error_text) *error_text = error->message;
        g_error_free(error);
    }
    return reply;
}

// The media players on the bus (their well-known names).
std::vector<std::string> players(GDBusConnection* bus) {
    std::vector<std::string> found;
    const auto reply = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                            nullptr);
    if (!reply) return found;
    GVariantIter* names = nullptr;
    g_variant_get(reply.get(), "(as)", &names);
    const char* name = nullptr;
    while (g_variant_iter_next(names, "&s", &name))
        if (std::string_view(name).starts_with("org.mpris.MediaPlayer2.")) found.emplace_back(name);
    g_variant_iter_free(names);
    return found;
}

std::optional<std::string> wait_player(GDBusConnection* bus) {
    std::optional<std::string> player;
    test::wait_until(
        [&] {
            const auto all = players(bus);
            if (all.empty()) return false;
            player = all.front();
            return true;
        },
        15s);
    return player;
}

// A property of the player as a GVariant (unboxed), or nullptr.
VariantPtr property(GDBusConnection* bus, const std::string& player, const char* interface, const char* name) {
    const auto reply = call(bus, player, kPlayerPath, "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", interface, name));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    return VariantPtr(value);
}

std::string string_property(GDBusConnection* bus, const std::string& player, const char* interface,
                            const char* name) {
    const auto value = property(bus, player, interface, name);
    return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) ? g_variant_get_string(value.get(), nullptr)
                                                                             : "<none>";
}

// The page plays a tone it made itself once it is clicked (the engine lets media with sound start
// only after a user gesture), with the page's metadata.
void start_playing(DesktopSession& session, test::WindowId window) {
    ASSERT_TRUE(session.wait_report("ready"));
    session.click_at(window, 100, 100);
    const auto playing = session.wait_report("playing", 15s);
    ASSERT_TRUE(playing) << "the page's audio did not start: " << json(session.site().reports()).dump();
}

}  // namespace

// The player names the app: its identity is the product name, its bus name carries the app id,
// the page's metadata is its track, Pause pauses the page's element; the window's class, which
// the launcher entry's StartupWMClass matches, is still the program's.
TEST(MediaSession, APagePlayingMediaIsAPlayerNamedAfterTheApp) {
    DesktopSession session(SessionOptions{.audio = true});
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript +
                             "</head><body><script src=\"/media/player.js\"></script></body></html>");
    auto app = session.start_app();
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window) << app->stderr_text();
    ASSERT_NO_FATAL_FAILURE(start_playing(session, *window));

    const auto bus = session.bus().connect();
    const auto player = wait_player(bus.get());
    ASSERT_TRUE(player) << "no media player on the bus\n" << app->stderr_text();
    EXPECT_TRUE(player->starts_with(std::string("org.mpris.MediaPlayer2.") + VORDA_E2E_APP_ID + "."))
        << *player;
    EXPECT_EQ(string_property(bus.get(), *player, kRoot, "Identity"), "VORDA");
    // What the engine says of the launcher entry (it has no way to be told: see the report).
    std::printf("DesktopEntry: '%s'\n", string_property(bus.get(), *player, kRoot, "DesktopEntry").c_str());
    const auto metadata = property(bus.get(), *player, kPlayer, "Metadata");
    ASSERT_TRUE(metadata);
    const auto title = VariantPtr(g_variant_lookup_value(metadata.get(), "xesam:title", G_VARIANT_TYPE_STRING));
    ASSERT_TRUE(title) << g_variant_print(metadata.get(), TRUE);
    EXPECT_STREQ(g_variant_get_string(title.get(), nullptr), "Test Tone");
    EXPECT_EQ(string_property(bus.get(), *player, kPlayer, "PlaybackStatus"), "Playing");

    std::string error;
    ASSERT_TRUE(call(bus.get(), *player, kPlayerPath, kPlayer, "Pause", nullptr, &error)) << error;
    EXPECT_TRUE(session.wait_report("paused", true, 10s)) << json(session.site().reports()).dump();
    EXPECT_TRUE(test::wait_until(
        [&] { return string_property(bus.get(), *player, kPlayer, "PlaybackStatus") == "Paused"; }, 10s));

    // The toolkit still names the window's class after the program.
    const auto wm_class = test::text_property(session.display(), *window, "WM_CLASS");
    ASSERT_TRUE(wm_class);
    EXPECT_EQ(*wm_class, std::string("vorda-e2e\0Vorda-e2e\0", 20));
}
