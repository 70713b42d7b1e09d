#include "vorda/base/text.h"

#include <glib.h>

#include <charconv>

#include "vorda/base/glib_ptr.h"

namespace vorda::base {

std::string lossy_utf8(std::string_view bytes) {
    const GCharPtr valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
    return std::string(valid.get());
}

std::string json_string_literal(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        // As a signed char, a byte of 0x80 or more would be negative and pass for a control
        // character below.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 15];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::string file_name_of(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // "/usr/bin/" gives "bin"; "/" alone gives an empty string.
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

namespace {
// The characters the Desktop Entry format reserves: an argument holding one must be quoted.
constexpr std::string_view kExecReserved = " \t\n\"'\\><~|&;$*?#`()";
// Inside double quotes these four take a backslash.
constexpr std::string_view kExecEscapedInQuotes = "\"`$\\";
}  // namespace

std::string desktop_exec_argument(std::string_view argument) {
    // Launchers that read the value with a shell's word splitting (xdg-open's generic path
    // among them) cannot start a quoted program, so an argument is quoted only when it must be.
    const bool quoted = argument.empty() || argument.find_first_of(kExecReserved) != std::string_view::npos;
    std::string out;
    if (quoted) out += '"';
    for (const char c : argument) {
        if (quoted && kExecEscapedInQuotes.find(c) != std::string_view::npos) {
            out += '\\';
            out += c;
        } else if (c == '%') {
            out += "%%";
        } else {
            out += c;
        }
    }
    if (quoted) out += '"';
    return out;
}

std::optional<std::vector<std::string>> desktop_exec_arguments(std::string_view exec) {
    std::vector<std::string> arguments;
    size_t i = 0;
    while (i < exec.size()) {
        if (exec[i] == ' ') {
            ++i;
            continue;
        }
        std::string argument;
        if (exec[i] == '"') {
            for (++i;; ++i) {
                if (i >= exec.size()) return std::nullopt;  // no closing quote
                const char c = exec[i];
                if (c == '"') break;
                if (c == '\\') {
                    if (i + 1 >= exec.size() || kExecEscapedInQuotes.find(exec[i + 1]) == std::string_view::npos)
                        return std::nullopt;
                    argument += exec[++i];
                } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
                    argument += '%';
                    ++i;
                } else {
                    argument += c;
                }
            }
            ++i;
            // A quoted argument ends where its quote does.
            if (i < exec.size() && exec[i] != ' ') return std::nullopt;
        } else {
            for (; i < exec.size() && exec[i] != ' '; ++i) {
                const char c = exec[i];
                if (kExecReserved.find(c) != std::string_view::npos) return std::nullopt;
                if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
                    argument += '%';
                    ++i;
                } else {
                    argument += c;
                }
            }
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::optional<uint64_t> whole_number(std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // An empty `from` would be found without moving `start` on, so the loop would never end.
    if (from.empty()) return text;
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    // Searches the original text, so what `to` brings in is not replaced again: "aaa" with "aa" to
    // "b" gives "ba".
    for (size_t pos; (pos = text.find(from, start)) != std::string::npos; start = pos + from.size()) {
        out.append(text, start, pos - start);
        out += to;
    }
    out.append(text, start, std::string::npos);
    return out;
}

}  // namespace vorda::base
