#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string_view>

namespace vorda::test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything inside when this goes away.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "vorda-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& child) const {
        return m_path / child;
    }

    // Writes `contents` to path()/relative, making parent folders; returns the full path.
    std::filesystem::path write(
        const std::filesystem::path& relative, std::string_view contents,
        std::filesystem::perms perms = std::filesystem::perms::owner_read |
                                       std::filesystem::perms::owner_write) const;

private:
    std::filesystem::path m_path;
};

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Writes `contents` to `path` (replacing it), making parent folders; returns `path`. Throws
// std::runtime_error when it cannot be written.
std::filesystem::path write_file(
    const std::filesystem::path& path, std::string_view contents,
    std::filesystem::perms perms = std::filesystem::perms::owner_read |
                                   std::filesystem::perms::owner_write);

// stat(2) of `path` (inode and nanosecond times, which std::filesystem does not give); throws
// std::runtime_error when it fails.
struct stat stat_of(const std::filesystem::path& path);

}  // namespace vorda::test
