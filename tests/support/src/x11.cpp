#include "vorda/test/x11.h"

#include <cstdio>
#include <regex>
#include <sstream>

namespace vorda::test {

using namespace std::chrono_literals;

namespace {

RunResult run_on(const std::string& display, std::vector<std::string> argv) {
    return run(ChildOptions{.argv = std::move(argv), .env = {{"DISPLAY", display}}}, 20s);
}

std::optional<WindowId> parse_window_id(const std::string& text) {
    try {
        size_t used = 0;
        unsigned long id = std::stoul(text, &used, 0);
        return id;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::string window_id_hex(WindowId window) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%lx", window);
    return buffer;
}

std::vector<WindowId> search_windows(const std::string& display, const WindowQuery& query) {
    // xdotool search takes one pattern (applied to the fields its flags name) and ORs its
    // criteria unless given --all. The pattern carries the name, or else the class; a class next
    // to a name is checked here afterwards.
    std::vector<std::string> argv = {"xdotool", "search"};
    if (query.only_visible) argv.push_back("--onlyvisible");
    const std::optional<std::string>& pattern = query.name ? query.name : query.window_class;
    if (!pattern && !query.pid) return {};
    if (pattern && query.pid) argv.push_back("--all");
    if (query.pid) {
        argv.push_back("--pid");
        argv.push_back(std::to_string(*query.pid));
    }
    if (pattern) {
        argv.push_back(query.name ? "--name" : "--class");
        argv.push_back("--");
        argv.push_back(*pattern);
    }
    RunResult result = run_on(display, argv);
    std::vector<WindowId> windows;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        auto id = parse_window_id(line);
        if (!id) continue;
        if (query.name && query.window_class) {
            // WM_CLASS(STRING) = "instance", "Class"
            auto text = xprop(display, *id, "WM_CLASS");
            std::regex class_pattern(*query.window_class, std::regex::extended);
            std::regex quoted("\"([^\"]*)\"");
            bool matched = false;
            if (text) {
                for (std::sregex_iterator it(text->begin(), text->end(), quoted), done;
                     it != done && !matched; ++it)
                    matched = std::regex_search((*it)[1].str(), class_pattern);
            }
            if (!matched) continue;
        }
        windows.push_back(*id);
    }
    return windows;
}

std::optional<WindowId> find_window(const std::string& display, const WindowQuery& query,
                                    std::chrono::milliseconds timeout) {
    std::optional<WindowId> found;
    wait_until(
        [&] {
            auto windows = search_windows(display, query);
            if (!windows.empty()) found = windows.front();
            return found.has_value();
        },
        timeout, 100ms);
    return found;
}

std::optional<std::string> xprop(const std::string& display, WindowId window,
                                 const std::string& property) {
    RunResult result = run_on(display, {"xprop", "-id", window_id_hex(window), property});
    if (!result.ok()) return std::nullopt;
    return result.out;
}

std::optional<std::string> xprop_root(const std::string& display, const std::string& property) {
    RunResult result = run_on(display, {"xprop", "-root", property});
    if (!result.ok()) return std::nullopt;
    return result.out;
}

std::set<std::string> parse_atom_list(const std::string& xprop_output) {
    // "_NET_WM_STATE(ATOM) = _NET_WM_STATE_MAXIMIZED_VERT, _NET_WM_STATE_FOCUSED"
    std::set<std::string> atoms;
    size_t eq = xprop_output.find(" = ");
    if (eq == std::string::npos) return atoms;
    std::string list = xprop_output.substr(eq + 3);
    std::istringstream items(list);
    for (std::string item; std::getline(items, item, ',');) {
        size_t first = item.find_first_not_of(" \t\n");
        size_t last = item.find_last_not_of(" \t\n");
        if (first != std::string::npos) atoms.insert(item.substr(first, last - first + 1));
    }
    return atoms;
}

std::set<std::string> net_wm_state(const std::string& display, WindowId window) {
    auto text = xprop(display, window, "_NET_WM_STATE");
    return text ? parse_atom_list(*text) : std::set<std::string>{};
}

std::optional<WindowId> active_window(const std::string& display) {
    // "_NET_ACTIVE_WINDOW(WINDOW): window id # 0x400007"
    auto text = xprop_root(display, "_NET_ACTIVE_WINDOW");
    if (!text) return std::nullopt;
    size_t hash = text->find("# ");
    if (hash == std::string::npos) return std::nullopt;
    auto id = parse_window_id(text->substr(hash + 2));
    if (!id || *id == 0) return std::nullopt;
    return id;
}

std::optional<Geometry> window_geometry(const std::string& display, WindowId window) {
    RunResult result = run_on(display, {"xwininfo", "-id", window_id_hex(window)});
    if (!result.ok()) return std::nullopt;
    Geometry geometry;
    int found = 0;
    static const std::vector<std::pair<std::string, int Geometry::*>> kFields = {
        {"Absolute upper-left X:", &Geometry::x},
        {"Absolute upper-left Y:", &Geometry::y},
        {"Width:", &Geometry::width},
        {"Height:", &Geometry::height},
    };
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        for (const auto& [label, field] : kFields) {
            size_t at = line.find(label);
            if (at == std::string::npos) continue;
            geometry.*field = std::atoi(line.c_str() + at + label.size());
            ++found;
        }
    }
    if (found != static_cast<int>(kFields.size())) return std::nullopt;
    return geometry;
}

SizeHints parse_normal_hints(const std::string& xprop_output) {
    // "\t\tprogram specified minimum size: 880 by 560"
    SizeHints hints;
    static const std::regex kMin(R"(minimum size: (\d+) by (\d+))");
    static const std::regex kMax(R"(maximum size: (\d+) by (\d+))");
    std::smatch match;
    if (std::regex_search(xprop_output, match, kMin))
        hints.min_size = std::pair{std::stoi(match[1]), std::stoi(match[2])};
    if (std::regex_search(xprop_output, match, kMax))
        hints.max_size = std::pair{std::stoi(match[1]), std::stoi(match[2])};
    return hints;
}

std::optional<SizeHints> normal_hints(const std::string& display, WindowId window) {
    auto text = xprop(display, window, "WM_NORMAL_HINTS");
    if (!text) return std::nullopt;
    return parse_normal_hints(*text);
}

bool screenshot(const std::string& display, const std::filesystem::path& path) {
    return run_on(display, {"import", "-display", display, "-window", "root", path.string()}).ok();
}

bool close_window(const std::string& display, WindowId window) {
    return xdotool(display, {"windowactivate", "--sync", window_id_hex(window), "key",
                             "--clearmodifiers", "alt+F4"})
        .ok();
}

RunResult xdotool(const std::string& display, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_on(display, std::move(argv));
}

}  // namespace vorda::test
