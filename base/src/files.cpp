#include "vorda/base/files.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

namespace {

SmallFile damaged(const std::string& path, const std::string& what) {
    SmallFile file;
    file.state = SmallFile::State::Damaged;
    file.problem = path + " " + what;
    return file;
}

struct FdClose {
    int fd;
    ~FdClose() { close(fd); }
};

}  // namespace

SmallFile read_small_file(const std::string& path, std::size_t max_size) {
    // O_NONBLOCK: opening a FIFO for reading otherwise waits for a writer, forever. O_NOCTTY: a
    // terminal planted here must not become the process's.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return {};
        if (error == ELOOP) return damaged(path, "is a link");
        return damaged(path, std::string("cannot be opened: ") + g_strerror(error));
    }
    const FdClose closer{fd};
    struct stat facts;
    if (fstat(fd, &facts) != 0) return damaged(path, std::string("cannot be looked at: ") + g_strerror(errno));
    if (!S_ISREG(facts.st_mode)) return damaged(path, "is not a regular file");
    if (facts.st_uid != geteuid()) return damaged(path, "belongs to another user");
    if (facts.st_size < 0 || static_cast<unsigned long long>(facts.st_size) > max_size)
        return damaged(path, "is larger than " + std::to_string(max_size) + " bytes");

    SmallFile file;
    // Room for one byte more than fstat said, so that the end shows in one pass; a file that grew
    // since gets more room, up to one byte over the cap, which shows it is too large.
    std::string text(static_cast<std::size_t>(facts.st_size) + 1, '\0');
    std::size_t length = 0;
    while (true) {
        if (length == text.size()) {
            if (text.size() > max_size) break;
            text.resize(std::min(text.size() * 2, max_size + 1));
        }
        const ssize_t got = read(fd, text.data() + length, text.size() - length);
        if (got < 0) {
            if (errno == EINTR) continue;
            return damaged(path, std::string("cannot be read: ") + g_strerror(errno));
        }
        if (got == 0) break;
        length += static_cast<std::size_t>(got);
    }
    if (length > max_size) return damaged(path, "is larger than " + std::to_string(max_size) + " bytes");
    text.resize(length);
    file.state = SmallFile::State::Read;
    file.text = std::move(text);
    return file;
}

}  // namespace vorda::base
