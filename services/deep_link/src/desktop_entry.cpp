// The pure parts of the handler desktop file: names, the Exec quoting and the MimeType merge.
#include <string>
#include <string_view>
#include <vector>

#include "vorda/base/process.h"
#include "vorda/base/text.h"
#include "vorda/deep_link/registration.h"

namespace vorda::deep_link {

std::optional<std::string> user_data_dir(const RegistrationEnv& env) {
    // An unset variable goes in as null and an empty one as "", so data_home can tell the two
    // apart.
    return base::data_home(env.xdg_data_home ? env.xdg_data_home->c_str() : nullptr,
                           env.home ? env.home->c_str() : nullptr);
}

std::string desktop_file_name(const RegistrationEnv& env) {
    // Built from the executable even when an APPIMAGE is recorded, unlike launch_target():
    // "/opt/app/vorda" gives "vorda-handler.desktop".
    return base::file_name_of(base::lossy_utf8(env.executable)) + "-handler.desktop";
}

std::string launch_target(const RegistrationEnv& env) {
    return base::lossy_utf8(env.appimage ? *env.appimage : env.executable);
}

// The field code is appended after the quoting, which would otherwise double its '%'.
std::string exec_value(std::string_view target) { return base::desktop_exec_argument(target) + " %u"; }

std::string escape_key_file_string(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
            case ' ':
                // Only index 0 is escaped: two leading spaces become "\s" and a plain space.
                out += i == 0 ? "\\s" : " ";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                // Doubles the backslashes exec_value() added, so a '$' in the path ends up as
                // "\\$" in the file.
                out += "\\\\";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::optional<std::string> merged_mime_type(std::string_view old_value, std::string_view mime) {
    std::vector<std::string_view> entries;
    for (size_t start = 0;;) {
        const size_t end = old_value.find(';', start);
        // Pushed before the end test, so the last piece counts too: "a/b;" yields "a/b" and "",
        // and an empty value yields one empty entry.
        entries.push_back(
            old_value.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // Whole entries are compared, so a longer type that merely starts with `mime` does not count
    // as listed.
    for (const auto entry : entries)
        if (entry == mime) return std::nullopt;

    // The list's final ";" terminates it; empty entries (a trailing ";" or a missing key) name
    // no MIME type and are not carried over as ";;".
    std::string merged(mime);
    merged += ';';
    // With "x/y" as `mime`, "a/b;;c/d" becomes "x/y;a/b;c/d;".
    for (const auto entry : entries) {
        if (entry.empty()) continue;
        merged += entry;
        merged += ';';
    }
    return merged;
}

std::string new_handler_file(std::string_view name, std::string_view exec, std::string_view mime) {
    std::string out;
    out += "[Desktop Entry]\n";
    out += "Type=Application\n";
    // Escaping keeps a newline in the name from starting another key line.
    out += "Name=" + escape_key_file_string(name) + "\n";
    // Expects the unescaped result of exec_value(); an already escaped value would be escaped
    // twice.
    out += "Exec=" + escape_key_file_string(exec) + "\n";
    out += "Terminal=false\n";
    // Written exactly as passed, with no ";" added.
    out += "MimeType=" + std::string(mime) + "\n";
    out += "NoDisplay=true\n";
    return out;
}

}  // namespace vorda::deep_link
