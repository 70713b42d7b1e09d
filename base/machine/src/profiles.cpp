#include "vorda/machine/profiles.h"

#include <glib.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "vorda/base/glib_ptr.h"
#include "vorda/base/process.h"
#include "vorda/base/text.h"
#include "vorda/base/user_environment.h"

namespace vorda::machine {

namespace {

constexpr size_t kLongestProfileName = 32;
constexpr std::string_view kInstanceInfix = ".profile-";
constexpr std::string_view kMarkFile = "pending-sign-in";

std::string printable_quoted(std::string_view text) {
    // Names that fail the check can hold anything; the line shows them printable.
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            out += '?';
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string folder_in(const std::optional<std::string>& base, std::string_view leaf) {
    return *base + "/" + std::string(leaf);
}

// A whole number that fits the mark's fields.
std::optional<int64_t> mark_number(std::string_view text) {
    const auto value = base::whole_number(text);
    if (!value || *value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(*value);
}

}  // namespace

bool valid_profile_name(std::string_view name) {
    if (name.empty() || name.size() > kLongestProfileName) return false;
    const auto alphanumeric = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    // The first one a letter or a digit: a name like "--quit" or "--hidden" would read as that
    // option wherever the name is written back into a command line (the profile's launcher entry,
    // its autostart entry).
    if (!alphanumeric(name.front())) return false;
    return std::all_of(name.begin(), name.end(), [&](char c) { return alphanumeric(c) || c == '-' || c == '_'; });
}

base::Result<ProfileChoice> profile_choice(const std::vector<std::string>& args) {
    ProfileChoice choice;
    std::optional<std::string_view> given;
    for (size_t i = 1; i < args.size(); ++i) {
        const bool run = args[i] == kProfileOption;
        const bool remove = args[i] == kRemoveProfileOption;
        if (!run && !remove) continue;
        const std::string option(args[i]);
        if (given) {
            return base::make_error(*given == args[i] ? option + " is given twice"
                                                      : "--profile and --remove-profile cannot be given together");
        }
        given = args[i] == kProfileOption ? kProfileOption : kRemoveProfileOption;
        if (i + 1 >= args.size()) return base::make_error(option + " needs a profile name");
        const std::string& name = args[++i];
        if (!valid_profile_name(name)) {
            return base::make_error(option + " " + printable_quoted(name) +
                                    ": a profile name is 1 to 32 letters, digits, '-' and '_', "
                                    "starting with a letter or a digit");
        }
        choice.action = remove ? ProfileChoice::Action::Remove : ProfileChoice::Action::Run;
        choice.name = name;
    }
    return choice;
}

std::string profile_instance_id(std::string_view app_id, std::string_view profile) {
    if (profile.empty()) return std::string(app_id);
    return std::string(app_id) + std::string(kInstanceInfix) + std::string(profile);
}

std::string profile_title(std::string_view product, std::string_view profile) {
    if (profile.empty()) return std::string(product);
    return std::string(product) + " " + std::string(profile);
}

ProgramNames profile_program_names(std::string_view program, std::string_view profile) {
    ProgramNames names;
    names.name = std::string(program);
    if (!profile.empty()) names.name += "-" + std::string(profile);
    names.window_class = names.name;
    if (!names.window_class.empty()) names.window_class[0] = g_ascii_toupper(names.window_class[0]);
    return names;
}

ProfilePlaces profile_places(std::string_view instance_id, const UserFolders& folders) {
    ProfilePlaces places;
    const std::string id(instance_id);
    const auto data = base::data_home(folders.data_home, folders.home);
    const auto cache = base::engine_cache_home(folders.cache_home, folders.home, id);
    const auto state = base::state_home(folders.state_home, folders.home);
    const auto config = base::config_home(folders.config_home, folders.home);
    if (data) {
        places.data = folder_in(data, id);
        places.launcher = folder_in(data, "applications/" + id + ".desktop");
    }
    places.cache = cache;
    if (state) places.state = folder_in(state, id);
    if (config) {
        places.config = folder_in(config, id);
        places.autostart = folder_in(config, "autostart/" + id + ".desktop");
    }
    return places;
}

std::vector<std::string> place_list(const ProfilePlaces& places) {
    std::vector<std::string> list;
    for (const auto* place : {&places.data, &places.cache, &places.state, &places.config, &places.launcher,
                              &places.autostart})
        if (*place) list.push_back(**place);
    return list;
}

std::string profile_entry_text(const ProfileEntry& entry) {
    // The key file escapes each value (a leading space, line breaks); the Exec quoting of the
    // executable comes first, inside it. The profile's name needs no quoting: it is a valid name.
    base::GKeyFilePtr file(g_key_file_new());
    constexpr const char* kGroup = "Desktop Entry";
    const std::string exec =
        base::desktop_exec_argument(entry.executable) + " " + std::string(kProfileOption) + " " + entry.profile;
    g_key_file_set_string(file.get(), kGroup, "Type", "Application");
    g_key_file_set_string(file.get(), kGroup, "Version", "1.4");
    g_key_file_set_string(file.get(), kGroup, "Name", entry.title.c_str());
    g_key_file_set_string(file.get(), kGroup, "Exec", exec.c_str());
    g_key_file_set_string(file.get(), kGroup, "Icon", entry.icon.c_str());
    g_key_file_set_string(file.get(), kGroup, "Terminal", "false");
    g_key_file_set_string(file.get(), kGroup, "StartupNotify", "true");
    g_key_file_set_string(file.get(), kGroup, "StartupWMClass", entry.window_class.c_str());
    g_key_file_set_string(file.get(), kGroup, "Actions", "quit;");
    constexpr const char* kQuitGroup = "Desktop Action quit";
    g_key_file_set_string(file.get(), kQuitGroup, "Name", "Quit");
    g_key_file_set_string(file.get(), kQuitGroup, "Exec", (exec + " --quit").c_str());
    gsize length = 0;
    base::GCharPtr data(g_key_file_to_data(file.get(), &length, nullptr));
    return std::string(data.get(), length);
}

bool is_sign_in_return(const std::vector<std::string>& args, std::string_view scheme) {
    if (args.size() != 2 || scheme.empty()) return false;
    const std::string_view link = args[1];
    const std::string_view rest = "://auth";
    if (link.size() < scheme.size() + rest.size()) return false;
    if (g_ascii_strncasecmp(link.data(), std::string(scheme).c_str(), scheme.size()) != 0) return false;
    if (link.substr(scheme.size(), rest.size()) != rest) return false;
    const std::string_view after = link.substr(scheme.size() + rest.size());
    return after.empty() || after[0] == '?' || after[0] == '#' || after[0] == '/';
}

std::string sign_in_return_profile(const std::vector<PendingSignInMark>& marks) {
    const PendingSignInMark* best = nullptr;
    for (const auto& mark : marks) {
        if (!mark.running) continue;
        if (!best || mark.started_ms > best->started_ms ||
            (mark.started_ms == best->started_ms && mark.profile < best->profile))
            best = &mark;
    }
    return best ? best->profile : std::string();
}

std::string sign_in_mark_file(std::string_view profile) {
    if (profile.empty()) return std::string(kMarkFile);
    return std::string(kMarkFile) + "." + std::string(profile);
}

std::optional<std::string> profile_of_sign_in_mark(std::string_view file_name) {
    if (file_name == kMarkFile) return std::string();
    if (!file_name.starts_with(kMarkFile) || file_name.size() < kMarkFile.size() + 2 ||
        file_name[kMarkFile.size()] != '.')
        return std::nullopt;
    const std::string_view name = file_name.substr(kMarkFile.size() + 1);
    if (!valid_profile_name(name)) return std::nullopt;
    return std::string(name);
}

std::string sign_in_mark_text(int64_t started_ms, int64_t pid) {
    return std::to_string(started_ms) + " " + std::to_string(pid) + "\n";
}

std::optional<SignInMarkText> parse_sign_in_mark(std::string_view text) {
    if (!text.ends_with('\n')) return std::nullopt;
    text.remove_suffix(1);
    const auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto started = mark_number(text.substr(0, space));
    const auto pid = mark_number(text.substr(space + 1));
    if (!started || !pid || *pid == 0) return std::nullopt;
    return SignInMarkText{*started, *pid};
}

bool same_program(std::string_view running, std::string_view self) {
    constexpr std::string_view kDeleted = " (deleted)";
    const auto path = [&](std::string_view name) {
        if (name.ends_with(kDeleted)) name.remove_suffix(kDeleted.size());
        return name;
    };
    return !path(running).empty() && path(running) == path(self);
}

std::optional<std::string> runtime_folder(const char* xdg_runtime_dir, std::string_view app_id) {
    if (!xdg_runtime_dir || xdg_runtime_dir[0] != '/') return std::nullopt;
    std::string folder = xdg_runtime_dir;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return (folder == "/" ? "" : folder) + "/" + std::string(app_id);
}

}  // namespace vorda::machine
