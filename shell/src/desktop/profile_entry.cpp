#include "desktop/profile_entry.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>

#include "vorda/base/glib_ptr.h"

namespace vorda::shell {

base::Result<void> write_profile_entry_once(const std::string& path, const std::string& text) {
    if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return {};
    base::GCharPtr folder(g_path_get_dirname(path.c_str()));
    if (g_mkdir_with_parents(folder.get(), 0755) != 0)
        return base::make_error("cannot make the folder " + std::string(folder.get()) + ": " + g_strerror(errno));
    base::GErrorOut error;
    if (!g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0644, error.out()))
        return base::make_error("cannot write " + path + ": " + error.message());
    return {};
}

}  // namespace vorda::shell
