#include "vorda/deep_link/registration.h"

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vorda/base/entry_path.h"
#include "vorda/base/files.h"
#include "vorda/base/glib_ptr.h"
#include "vorda/base/text.h"
#include "vorda/deep_link/os_command.h"

namespace vorda::deep_link {
namespace {

constexpr const char* kGroup = "Desktop Entry";

// Replaces the file as a whole, so that a failed write never leaves a half-written entry.
base::Result<void> write_file(const std::string& path, std::string_view data) {
    base::GErrorOut error;
    if (!g_file_set_contents_full(path.c_str(), data.data(), static_cast<gssize>(data.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0666, error.out()))
        return base::make_error("failed to write " + path + ": " + error.message());
    return {};
}

enum class Existing { Written, Unchanged, NotAKeyFile };

// Whether an Exec value starts `target` with the link, however it is quoted.
bool starts_target_with_link(const char* old_exec, const std::string& target) {
    if (!old_exec) return false;
    const auto arguments = base::desktop_exec_arguments(old_exec);
    return arguments && *arguments == std::vector<std::string>{target, "%u"};
}

// Updates an existing handler file in place: MimeType gains `mime` and Exec starts `target`
// (written as `exec`). Groups, keys, comments and translations keep their order.
base::Result<Existing> update_existing(const std::string& path, const std::string& target,
                                       const std::string& exec, const std::string& mime) {
    // Read as the app's own small file: a FIFO, a link or a device there is no entry of ours, and
    // is replaced.
    const auto file = base::read_small_file(path, base::kSmallFileCap);
    if (!file.read()) return Existing::NotAKeyFile;
    base::GKeyFilePtr key_file(g_key_file_new());
    if (!g_key_file_load_from_data(
            key_file.get(), file.text.data(), file.text.size(),
            static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), nullptr))
        return Existing::NotAKeyFile;

    // Some other program's file under our name: not ours to change.
    if (!g_key_file_has_group(key_file.get(), kGroup)) return Existing::Unchanged;

    bool changed = false;
    // MimeType is merged in its raw form so that whatever escapes other entries carry stay.
    base::GCharPtr old_mime(g_key_file_get_value(key_file.get(), kGroup, "MimeType", nullptr));
    if (const auto merged = merged_mime_type(old_mime ? old_mime.get() : "", mime)) {
        g_key_file_set_value(key_file.get(), kGroup, "MimeType", merged->c_str());
        changed = true;
    }

    base::GCharPtr old_exec(g_key_file_get_string(key_file.get(), kGroup, "Exec", nullptr));
    // An entry written with the quotes of an earlier version, or by hand, that starts the same
    // program with the link is left as it is.
    if (!starts_target_with_link(old_exec.get(), target)) {
        g_key_file_set_string(key_file.get(), kGroup, "Exec", exec.c_str());
        changed = true;
    }

    if (!changed) return Existing::Unchanged;
    gsize length = 0;
    base::GCharPtr data(g_key_file_to_data(key_file.get(), &length, nullptr));
    VORDA_TRY_VOID(write_file(path, std::string_view(data.get(), length)));
    return Existing::Written;
}

}  // namespace

base::Result<void> register_scheme(std::string_view scheme, const RegistrationEnv& env) {
    // The entry is named after the application and starts this very executable (or the AppImage).
    const std::string file_name = desktop_file_name(env);
    const std::string target = launch_target(env);
    // A handler entry that would not start this program is not written; the app runs on, and
    // links reach it from a start that already runs it.
    if (const auto problem = base::entry_path_problem(target)) {
        std::fprintf(stderr, "vorda: the link handler is not registered: %s (%s)\n", problem->c_str(),
                     target.c_str());
        return {};
    }
    const std::string exec = exec_value(target);

    // Desktop entries of the user live in the applications folder of the data home.
    const auto data_dir = user_data_dir(env);
    if (!data_dir)
        return base::make_error(
            "failed to locate the user's data directory: no absolute XDG_DATA_HOME and no home "
            "directory");
    const std::string folder = *data_dir + "/applications";
    if (g_mkdir_with_parents(folder.c_str(), 0777) != 0)
        return base::make_error("failed to create " + folder + ": " + std::strerror(errno));

    // Desktops map a scheme to its handler through this MIME type.
    const std::string mime = "x-scheme-handler/" + std::string(scheme);

    // An entry the user or a package already has keeps its other keys: only Exec and the
    // scheme are brought up to date. Anything that is not a key file is replaced.
    const std::string path = folder + "/" + file_name;
    VORDA_TRY(const Existing existing, update_existing(path, target, exec, mime));
    if (existing == Existing::NotAKeyFile) {
        const std::string name = env.product_name ? *env.product_name : file_name;
        VORDA_TRY_VOID(write_file(path, new_handler_file(name, exec, mime)));
    }

    // Refresh the desktop's MIME cache; desktops without the tool do without the cache.
    VORDA_TRY_VOID(run_os_command("update-desktop-database", {folder}, MissingProgram::Tolerate));

    // Without this, another handler of the scheme could keep receiving the links.
    VORDA_TRY_VOID(run_os_command("xdg-mime", {"default", file_name, mime}, MissingProgram::Fail));

    return {};
}

base::Result<std::vector<std::string>> parse_desktop_schemes(const nlohmann::json& block) {
    const auto invalid = [](const char* what) {
        return base::make_error(std::string("the deep-link settings are not valid: ") + what);
    };
    if (!block.is_object()) return invalid("not an object");
    std::vector<std::string> schemes;
    if (!block.contains("desktop")) return schemes;
    const nlohmann::json& desktop = block["desktop"];
    if (!desktop.is_object()) return invalid("\"desktop\" is not an object");
    if (!desktop.contains("schemes")) return schemes;
    if (!desktop["schemes"].is_array()) return invalid("\"desktop\" \"schemes\" is not a list");
    for (const auto& scheme : desktop["schemes"]) {
        if (!scheme.is_string()) return invalid("a scheme is not text");
        schemes.push_back(scheme.get<std::string>());
    }
    return schemes;
}

}  // namespace vorda::deep_link
