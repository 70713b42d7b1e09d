// Reads the desktop's accessibility tree as an assistive program does (through the
// accessibility bus the session bus names), waiting up to TIMEOUT_MS for what it looks for:
//
//   vorda-a11y PID TIMEOUT_MS name
//     prints the name of the application process PID shows in the tree;
//   vorda-a11y PID TIMEOUT_MS find ROLE NAME
//     prints "x y width height" (screen coordinates) of the first element of that application
//     with the role and the name. The role is given by its name in the library's list of roles
//     ("push-button" for ATSPI_ROLE_PUSH_BUTTON) and compared as the role itself: the readable
//     name the library gives a role is for people and has changed between its releases ("push
//     button" became "button").
//
// Exits 1 when it does not find it in time.
#include <atspi/atspi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace {

// The application of process `pid` (a new reference), or nullptr.
AtspiAccessible* application_of(unsigned pid) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return nullptr;
    AtspiAccessible* found = nullptr;
    const int count = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < count && !found; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app) continue;
        GError* error = nullptr;
        if (atspi_accessible_get_process_id(app, &error) == pid && !error) {
            found = app;
        } else {
            g_object_unref(app);
        }
        g_clear_error(&error);
    }
    g_object_unref(desktop);
    return found;
}

// The role the library's list of roles names `nick` ("push-button"), or nullopt when it has none.
std::optional<AtspiRole> role_named(const std::string& nick) {
    auto* roles = static_cast<GEnumClass*>(g_type_class_ref(ATSPI_TYPE_ROLE));
    const GEnumValue* value = g_enum_get_value_by_nick(roles, nick.c_str());
    std::optional<AtspiRole> role;
    if (value) role = static_cast<AtspiRole>(value->value);
    g_type_class_unref(roles);
    return role;
}

// The first element under `node` (depth first) with the role and name (a new reference).
AtspiAccessible* find(AtspiAccessible* node, AtspiRole role, const std::string& name, int depth = 0) {
    if (depth > 40) return nullptr;
    GError* error = nullptr;
    const AtspiRole node_role = atspi_accessible_get_role(node, &error);
    gchar* node_name = atspi_accessible_get_name(node, nullptr);
    const bool match = !error && node_name && node_role == role && name == node_name;
    g_clear_error(&error);
    g_free(node_name);
    if (match) return static_cast<AtspiAccessible*>(g_object_ref(node));
    const int count = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        if (!child) continue;
        AtspiAccessible* found = find(child, role, name, depth + 1);
        g_object_unref(child);
        if (found) return found;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 3 ? argv[3] : "";
    if (!((argc == 4 && mode == "name") || (argc == 6 && mode == "find"))) {
        std::fprintf(stderr, "usage: %s PID TIMEOUT_MS name | find ROLE NAME\n", argv[0]);
        return 2;
    }
    std::optional<AtspiRole> role;
    if (mode == "find" && !(role = role_named(argv[4]))) {
        std::fprintf(stderr, "no role is named \"%s\" (the library's names are like \"push-button\")\n", argv[4]);
        return 2;
    }
    const unsigned pid = static_cast<unsigned>(std::atoi(argv[1]));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(argv[2]));
    if (atspi_init() < 0) {
        std::fprintf(stderr, "cannot reach the accessibility bus\n");
        return 1;
    }
    do {
        if (AtspiAccessible* app = application_of(pid)) {
            if (mode == "name") {
                gchar* name = atspi_accessible_get_name(app, nullptr);
                std::printf("%s\n", name ? name : "");
                g_free(name);
                g_object_unref(app);
                return 0;
            }
            AtspiAccessible* element = find(app, *role, argv[5]);
            g_object_unref(app);
            if (element) {
                AtspiComponent* component = atspi_accessible_get_component_iface(element);
                AtspiRect* rect = component ? atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)
                                            : nullptr;
                if (component) g_object_unref(component);
                g_object_unref(element);
                if (rect && rect->width > 0 && rect->height > 0) {
                    std::printf("%d %d %d %d\n", rect->x, rect->y, rect->width, rect->height);
                    g_free(rect);
                    return 0;
                }
                g_free(rect);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    std::fprintf(stderr, "not found in the accessibility tree of process %u\n", pid);
    return 1;
}
