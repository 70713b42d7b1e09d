/*
 * Gives a test a uniquely named folder that is removed with its contents when the owning object
 * ends, along with helpers to write, stat and read files. An empty path marks an object that owns
 * nothing, which is how a move hands the folder over without it being removed twice.
 */
#include "vorda/test/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorda::test {
namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = (base && *base ? std::string(base) : std::string("/tmp")) + "/" +
                          std::string(prefix) + "-XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a writable copy that ends
    // in a null.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error("cannot make a temporary folder from " + pattern);
    m_path = buffer.data();
}

TempDir::~TempDir() {
    if (m_path.empty()) return;
    std::error_code error;
    // A test may leave read-only folders behind; make them writable so removal succeeds.
    for (auto it = fs::recursive_directory_iterator(
             m_path, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_directory(error) && !it->is_symlink(error))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
    fs::remove_all(m_path, error);
}

TempDir::TempDir(TempDir&& other) noexcept : m_path(std::move(other.m_path)) {
    other.m_path.clear();
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        // Takes this object's present folder along, so that it is removed at the end of this
        // block.
        TempDir old(std::move(*this));
        m_path = std::move(other.m_path);
        other.m_path.clear();
    }
    return *this;
}

fs::path TempDir::write(const fs::path& relative, std::string_view contents,
                        fs::perms perms) const {
    return write_file(m_path / relative, contents, perms);
}

fs::path write_file(const fs::path& target, std::string_view contents, fs::perms perms) {
    fs::create_directories(target.parent_path());
    {
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot write " + target.string());
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    }
    // Set once the stream is closed, so that a mode without write permission does not get in the
    // way of the writing.
    fs::permissions(target, perms);
    return target;
}

struct stat stat_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + path.string());
    return info;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads the same as an empty one.
    if (!in) return {};
    std::ostringstream contents;
    contents << in.rdbuf();
    return std::move(contents).str();
}

}  // namespace vorda::test
