#include "vorda/base/files.h"

#include <glib.h>

#include <cerrno>

#include "vorda/base/glib_ptr.h"

namespace vorda::base {

Result<void> write_file_whole(const std::string& path, std::string_view text, int file_mode, int folder_mode) {
    GCharPtr folder(g_path_get_dirname(path.c_str()));
    if (g_mkdir_with_parents(folder.get(), folder_mode) != 0)
        return make_error("cannot make the folder " + std::string(folder.get()) + ": " + g_strerror(errno));
    GErrorOut error;
    if (!g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, file_mode, error.out()))
        return make_error("cannot write " + path + ": " + error.message());
    return {};
}

}  // namespace vorda::base
