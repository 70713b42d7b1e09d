// Fuzzes the Exec lines of the entries the app writes: the profile's launcher entry and the
// autostart entry, for any program path and profile name.
//
// First byte: bit 0 picks the entry. The rest is split at the first NUL: the program path, then
// the profile name.
//
// Checked: a path entry_path_problem() refuses is never written by the callers (not checked here);
// for every path it lets through, each entry is a key file whose Exec, read as the Desktop Entry
// specification reads it (the key file's unescaping, then the shell-like quoting), starts exactly
// that path with the profile's arguments; the entry text is UTF-8.
#include <glib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "desktop/autostart_rules.h"
#include "vorda/base/entry_path.h"
#include "vorda/machine/profiles.h"

using namespace vorda;

namespace {

// The Exec value's words, with "%%" made "%" and field codes left as they are; nullopt when the
// entry or its Exec does not parse.
std::optional<std::vector<std::string>> exec_words(const std::string& text) {
    GKeyFile* file = g_key_file_new();
    std::optional<std::vector<std::string>> words;
    if (g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        gint argc = 0;
        gchar** argv = nullptr;
        if (exec && g_shell_parse_argv(exec, &argc, &argv, nullptr)) {
            words.emplace();
            for (gint i = 0; i < argc; ++i) {
                std::string word;
                for (const char* c = argv[i]; *c; ++c) {
                    word += *c;
                    if (c[0] == '%' && c[1] == '%') ++c;
                }
                words->push_back(word);
            }
            g_strfreev(argv);
        }
        g_free(exec);
    }
    g_key_file_free(file);
    return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool autostart = data[0] & 1;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t split = std::min(rest.find('\0'), rest.size());
    const std::string path(rest.substr(0, split));
    const std::string profile(split < rest.size() ? rest.substr(split + 1) : std::string_view());
    if (base::entry_path_problem(path)) return 0;
    if (!profile.empty() && !machine::valid_profile_name(profile)) return 0;

    std::string text;
    std::vector<std::string> expected = {path};
    if (autostart) {
        std::vector<std::string> arguments;
        if (!profile.empty()) arguments = {"--profile", profile};
        text = shell::autostart_entry_text("VORDA", "example.vorda.App", path, arguments);
        expected.insert(expected.end(), arguments.begin(), arguments.end());
        expected.push_back("--hidden");
    } else {
        if (profile.empty()) return 0;
        text = machine::profile_entry_text(machine::ProfileEntry{"VORDA " + profile, "example.vorda.App", path, profile,
                                                           "Vorda-" + profile});
        expected.insert(expected.end(), {"--profile", profile});
    }
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        fail("an entry is not UTF-8", path, text);
    const auto words = exec_words(text);
    if (!words) fail("an entry's Exec does not parse", path, text);
    // The launcher entry also hands on the link a desktop gives it (a field code at the end).
    std::vector<std::string> got = *words;
    if (!got.empty() && got.back().size() == 2 && got.back()[0] == '%') got.pop_back();
    if (got != expected) fail("an entry's Exec starts something else", path, text);
    return 0;
}
