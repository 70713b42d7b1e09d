#include "desktop/accessible_name.h"

#include <gtk/gtk.h>

namespace vorda::shell {
namespace {

// The root's name as given to it, else the program's name (what the toolkit would answer).
const char* given_or_program_name(AtkObject* root) { return root->name ? root->name : g_get_prgname(); }

}  // namespace

void name_accessible_application(const std::string& product_name) {
    if (product_name.empty()) return;
    AtkObject* root = atk_get_root();
    if (!root) return;
    // The toolkit's root answers with the program's name whatever it was given, and that name
    // must stay the program's: the window's class (X11) and application id (Wayland) come from
    // it, and the launcher entry matches them. The root's class (it has the one instance) answers
    // with the name it was given instead.
    ATK_OBJECT_GET_CLASS(root)->get_name = given_or_program_name;
    atk_object_set_name(root, product_name.c_str());
}

}  // namespace vorda::shell
