#include "vorda/machine/folders.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vorda/base/process.h"

namespace vorda::machine {

namespace {

std::string without_trailing_slashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace

bool private_folder(const std::string& folder, bool make) {
    if (make && g_mkdir_with_parents(folder.c_str(), 0700) != 0) return false;
    struct stat info;
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) return false;
    if ((info.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}

std::optional<std::string> downloads_folder(const char* home, const char* special) {
    if (!home || home[0] != '/') return std::nullopt;
    const std::string home_folder = without_trailing_slashes(home);
    const std::string fallback = (home_folder == "/" ? "" : home_folder) + "/Downloads";
    if (!special || special[0] != '/') return fallback;
    const std::string folder = without_trailing_slashes(special);
    if (folder == home_folder || folder == "/") return fallback;
    return folder;
}

std::optional<std::string> existing_downloads_folder(const char* home, const char* special) {
    auto folder = downloads_folder(home, special);
    struct stat info;
    if (!folder || stat(folder->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return folder;
}

std::optional<std::string> web_data_folder(const std::string& app_id, const char* xdg_data_home, const char* home) {
    const auto data_home = base::data_home(xdg_data_home, home);
    if (!data_home) return std::nullopt;
    return *data_home + "/" + app_id;
}

DataFolderFacts folder_facts(const std::string& folder) {
    struct stat info;
    if (lstat(folder.c_str(), &info) != 0) return {};
    DataFolderFacts facts;
    facts.kind = S_ISDIR(info.st_mode)   ? DataFolderFacts::Kind::Directory
                 : S_ISLNK(info.st_mode) ? DataFolderFacts::Kind::Symlink
                                         : DataFolderFacts::Kind::Other;
    facts.owner = info.st_uid;
    facts.mode = info.st_mode & 07777;
    return facts;
}

DataFolderVerdict decide_data_folder(const DataFolderFacts& facts, uid_t user) {
    using Kind = DataFolderFacts::Kind;
    // Someone else's folder, or a link someone else planted, could hand this user's session
    // cookies to that user or feed the web view data it did not write.
    if (facts.kind != Kind::Missing && facts.owner != user) return DataFolderVerdict::OtherOwner;
    if (facts.kind != Kind::Directory) return DataFolderVerdict::NotAFolder;
    return (facts.mode & 077) != 0 ? DataFolderVerdict::UseAfterTighten : DataFolderVerdict::Use;
}

std::string other_owner_message(const std::string& product, const std::string& folder, uid_t owner) {
    return "error while running " + product + ": the web data folder " + folder + " belongs to another user (uid " +
           std::to_string(owner) + "); remove it or give it back to this user";
}

}  // namespace vorda::machine
