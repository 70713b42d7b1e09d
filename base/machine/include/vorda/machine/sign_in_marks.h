#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vorda/machine/profiles.h"

// The marks of pending sign-ins in the app's private runtime folder: a profile that sends the
// user to the browser to sign in leaves one (which profile, when, and its process; no secret),
// so that the one link scheme's return can be brought to the profile that waits for it.
namespace vorda::machine {

// Leaves (or renews) `profile`'s mark, the folder made private (0700) first. Quietly nothing
// without a runtime folder or when the folder is not this user's own.
void mark_sign_in_pending(std::string_view app_id, std::string_view profile);

// Removes `profile`'s mark, if it is there and was left by this process.
void clear_sign_in_mark(std::string_view app_id, std::string_view profile);

// Every mark that is a small regular file of the user's (base::read_small_file) and reads as one,
// `running` telling whether the process that left it runs, as this user, and is still this program
// (same_program(): an executable replaced by an upgrade still counts).
std::vector<PendingSignInMark> read_sign_in_marks(std::string_view app_id);

}  // namespace vorda::machine
