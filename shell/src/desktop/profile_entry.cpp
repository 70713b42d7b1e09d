#include "desktop/profile_entry.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>

#include "vorda/base/files.h"
#include "vorda/base/glib_ptr.h"

namespace vorda::shell {

base::Result<void> write_profile_entry_once(const std::string& path, const std::string& text) {
    if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return {};
    return base::write_file_whole(path, text, 0644, 0755);
}

}  // namespace vorda::shell
