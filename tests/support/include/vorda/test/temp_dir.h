#pragma once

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

}  // namespace vorda::test
