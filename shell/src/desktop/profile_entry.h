#pragma once

#include <string>

#include "vorda/base/result.h"

namespace vorda::shell {

// Writes a profile's launcher entry at `path` (its folder made first) when there is none yet, so
// that the profile can be found in the desktop's menus and pinned; an entry already there, the
// user's edits included, stays as it is. Through a temporary file and a rename.
base::Result<void> write_profile_entry_once(const std::string& path, const std::string& text);

}  // namespace vorda::shell
