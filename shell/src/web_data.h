#pragma once

#include <sys/types.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "vorda/base/glib_ptr.h"
#include "vorda/base/result.h"

namespace vorda::shell {

class AppCore;

// The folder that holds the web view's data for `app_id`: the data home (XDG_DATA_HOME when it
// is an absolute path, else HOME/.local/share) joined with the identifier. nullopt without a
// home folder.
std::optional<std::string> web_data_folder(const std::string& app_id, const char* xdg_data_home, const char* home);

// What start-up found at the web data folder's path (from lstat, so a symlink is itself).
struct DataFolderFacts {
    enum class Kind { Missing, Directory, Symlink, Other } kind = Kind::Missing;
    uid_t owner = 0;
    mode_t mode = 0;  // permission bits
};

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

// The development certificate from its PEM text, as the build embedded it; the error names what
// GLib found wrong with it.
base::Result<base::GObjectPtr<GTlsCertificate>> certificate_from_pem(const std::string& pem);

// The one line a build that trusts a development certificate prints at start.
std::string dev_certificate_notice(const std::string& host);

// The one web context of the process: persistent data and cookies in the folder above, the
// shell's asset scheme, and the development certificate when the build embeds one. A data folder
// that belongs to another user ends the start. Main thread only.
base::GObjectPtr<WebKitWebContext> create_web_context(AppCore& core);

// Switches on spell checking in the user's languages. Loading the dictionaries takes the main
// thread for tens of milliseconds, so it is left out of the context's creation: the windows ask
// for it once their first page has loaded, before anyone can type into it.
void start_spell_checking(WebKitWebContext* context);

}  // namespace vorda::shell
