#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// Where the app keeps and puts the user's files, and whether a folder found there may be used.
// Plain functions of their inputs, apart from folder_facts(), which looks at the disk.
namespace vorda::machine {

// The folder downloads are saved to, and the one the web content sandbox may read: the desktop's
// Downloads folder (`special`, from the user-dirs setting) when it is an absolute path other than
// the home folder or the root (either would open all of it), else HOME/Downloads. nullopt when
// there is no absolute home folder. The folder need not exist yet.
std::optional<std::string> downloads_folder(const char* home, const char* special);
// The same folder when it exists as a folder (a link to one counts), else nullopt.
std::optional<std::string> existing_downloads_folder(const char* home, const char* special);

// Whether `folder` is a folder of this user's own that nobody else can read: made (0700) first
// when `make`, its permissions tightened when they are looser. False for anything else (missing,
// a link, another user's).
bool private_folder(const std::string& folder, bool make);

// The folder that holds the web view's data for `app_id`: the data home (XDG_DATA_HOME when it
// is an absolute path, else HOME/.local/share) joined with the identifier. nullopt without a
// home folder.
std::optional<std::string> web_data_folder(const std::string& app_id, const char* xdg_data_home, const char* home);

// What start-up found at a folder's path (from lstat, so a symlink is itself).
struct DataFolderFacts {
    enum class Kind { Missing, Directory, Symlink, Other } kind = Kind::Missing;
    uid_t owner = 0;
    mode_t mode = 0;  // permission bits
};

DataFolderFacts folder_facts(const std::string& folder);

enum class DataFolderVerdict {
    Use,             // ours, a directory, readable by us only
    UseAfterTighten, // ours, a directory, open to others: narrow it to 0700 first
    OtherOwner,      // belongs to another user, whatever it is: refuse to start
    NotAFolder,      // ours but not a directory: the engine keeps its data where it would by default
};

// Whether the folder at the web data path may hold this user's session cookies. `user` is the
// real user id of the process.
DataFolderVerdict decide_data_folder(const DataFolderFacts& facts, uid_t user);

// The start-up error for a data folder that belongs to another user.
std::string other_owner_message(const std::string& product, const std::string& folder, uid_t owner);

}  // namespace vorda::machine
