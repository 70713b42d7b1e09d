#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorda/base/result.h"

// Profiles: other instances of the app beside the default one, each with its own data, window and
// single-instance name. What the program entry and the shell both need to know of them, as plain
// functions of their inputs.
namespace vorda::machine {

inline constexpr std::string_view kProfileOption = "--profile";
inline constexpr std::string_view kRemoveProfileOption = "--remove-profile";

// The exit status of a start whose profile options cannot be used.
inline constexpr int kBadProfileStatus = 2;

// A profile name: 1 to 32 ASCII letters, digits, "-" and "_", the first a letter or a digit.
bool valid_profile_name(std::string_view name);

// What a start's profile options ask for. `name` is empty for the default profile.
struct ProfileChoice {
    enum class Action { Run, Remove } action = Action::Run;
    std::string name;
};

// Reads "--profile NAME" and "--remove-profile NAME" from a start's arguments (program path
// first). The error is the one line to print: a missing or bad name, an option given twice, or
// both options together.
base::Result<ProfileChoice> profile_choice(const std::vector<std::string>& args);

// The identifier a profile's files, bus name, panel item and launcher entry are named by: the
// app id itself for the default profile (every name as it has always been), else
// "<app id>.profile-<name>", so that its folders sit beside the default's.
std::string profile_instance_id(std::string_view app_id, std::string_view profile);

// The window's title and the panel item's: the product name, then the profile's name.
std::string profile_title(std::string_view product, std::string_view profile);

// The program name and window class a profile's windows carry (X11 WM_CLASS, and the program
// name the Wayland app id is taken from): `program` with "-<name>", the class with its first
// letter in upper case as the toolkit makes it from a program name.
struct ProgramNames {
    std::string name;
    std::string window_class;
};
ProgramNames profile_program_names(std::string_view program, std::string_view profile);

// Where a profile keeps what is its own, from the user's folders (each as the XDG variable, then
// HOME); a folder is missing when neither gives an absolute path.
struct ProfilePlaces {
    std::optional<std::string> data;       // XDG_DATA_HOME/<id>: cookies, storage, device answers
    std::optional<std::string> cache;      // XDG_CACHE_HOME/<id>: the engine's cache folder
    std::optional<std::string> state;      // XDG_STATE_HOME/<id>: the window's size and zoom
    std::optional<std::string> config;     // XDG_CONFIG_HOME/<id>: the background choices
    std::optional<std::string> launcher;   // XDG_DATA_HOME/applications/<id>.desktop
    std::optional<std::string> autostart;  // XDG_CONFIG_HOME/autostart/<id>.desktop
};
struct UserFolders {
    const char* data_home = nullptr;
    const char* cache_home = nullptr;
    const char* state_home = nullptr;
    const char* config_home = nullptr;
    const char* home = nullptr;
};
ProfilePlaces profile_places(std::string_view instance_id, const UserFolders& folders);
// The places in the order they are shown and removed, missing ones left out.
std::vector<std::string> place_list(const ProfilePlaces& places);

// The launcher entry of a profile: named "<title>", started from `executable` with
// "--profile NAME" (and the link a desktop hands it), its windows matched by `window_class`.
struct ProfileEntry {
    std::string title;
    std::string icon;
    std::string executable;
    std::string profile;
    std::string window_class;
};
std::string profile_entry_text(const ProfileEntry& entry);

// A profile's pending sign-in as the program entry finds it: which profile (empty: the default),
// when it started (milliseconds of the real-time clock), and whether the process that started it
// still runs.
struct PendingSignInMark {
    std::string profile;
    int64_t started_ms = 0;
    bool running = false;
};

// Whether a start's arguments are exactly one sign-in return link: "<scheme>://auth" then the
// end, "?", "#" or "/", the scheme in any case (as the link's parser reads it).
bool is_sign_in_return(const std::vector<std::string>& args, std::string_view scheme);

// The profile a sign-in return goes to: the one whose running process started a sign-in last
// (ties: the default, then the smaller name); the default when none runs.
std::string sign_in_return_profile(const std::vector<PendingSignInMark>& marks);

// The file of a profile's mark in the runtime folder ("pending-sign-in" for the default,
// "pending-sign-in.<name>" for a profile), and the profile a file name belongs to.
std::string sign_in_mark_file(std::string_view profile);
std::optional<std::string> profile_of_sign_in_mark(std::string_view file_name);
// The mark's text ("<started ms> <pid>\n") and its reading; nullopt for anything else.
std::string sign_in_mark_text(int64_t started_ms, int64_t pid);
struct SignInMarkText {
    int64_t started_ms = 0;
    int64_t pid = 0;
};
std::optional<SignInMarkText> parse_sign_in_mark(std::string_view text);

// Whether a running process's executable, as the kernel names it (/proc/<pid>/exe), is this
// program at `self`: the same path, or that path with the kernel's " (deleted)" after it, which
// is what a package upgrade leaves every running process when it renames the new executable over
// the old one (the path is what survives the upgrade; the file is new). Either side may carry the
// suffix; an empty one is never the same.
bool same_program(std::string_view running, std::string_view self);

// The private runtime folder of the app ($XDG_RUNTIME_DIR/<app id>); nullopt without an
// absolute XDG_RUNTIME_DIR.
std::optional<std::string> runtime_folder(const char* xdg_runtime_dir, std::string_view app_id);

}  // namespace vorda::machine
