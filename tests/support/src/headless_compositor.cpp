#include "vorda/test/headless_compositor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "vorda/test/wait.h"

namespace vorda::test {

using namespace std::chrono_literals;

namespace {

// "[time][proto] client 0x... rq xdg_toplevel@8.set_title("VORDA")"; weston 14 and later write the
// client's process id after its address ("client 0x... (PID 123) rq ..."), which is not part of
// the client's name here, so that a window is the same client's on either version.
struct ProtoLine {
    // Object ids are unique only within one client, so an object is identified by client and
    // object together.
    std::string client;
    std::string direction;  // "rq" or "ev"
    std::string object;
    std::string message;
};

std::optional<ProtoLine> parse(const std::string& line) {
    static const std::regex pattern(R"(\[proto\] client (\S+)(?: \(PID [0-9]+\))? (rq|ev) ([a-z_0-9]+@[0-9]+)\.(.*)$)");
    std::smatch match;
    if (!std::regex_search(line, match, pattern)) return std::nullopt;
    return ProtoLine{match[1], match[2], match[3], match[4]};
}

}  // namespace

HeadlessCompositor::HeadlessCompositor() {
    chmod(m_runtime.path().c_str(), 0700);
    m_server = std::make_unique<Child>(ChildOptions{
        .argv = {"weston", "--backend=headless-backend.so", "--socket=" + m_display, "--idle-time=0", "--no-config",
                 "--width=1600", "--height=1200", "--logger-scopes=log,proto"},
        .env = {{"XDG_RUNTIME_DIR", m_runtime.path().string()},
                {"WAYLAND_DISPLAY", std::nullopt},
                {"DISPLAY", std::nullopt}},
    });
    const std::string socket = (m_runtime.path() / m_display).string();
    if (!wait_until([&] { return unix_socket_accepts(socket) || !m_server->running(); }, 20s) || !unix_socket_accepts(socket))
        throw std::runtime_error("weston did not start: " + m_server->stderr_text());
}

// Lets go of the server before the members are destroyed, so that its runtime directory outlives
// it whatever the order of declaration.
HeadlessCompositor::~HeadlessCompositor() { m_server.reset(); }

std::vector<std::string> HeadlessCompositor::log_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(m_server->stderr_text());
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Finds the window by its exact title. When several requests set that title, the last one in the
// log wins; nullopt means that none came in time.
std::optional<HeadlessCompositor::Toplevel> HeadlessCompositor::wait_toplevel(const std::string& title,
                                                                              std::chrono::milliseconds timeout) {
    std::optional<Toplevel> found;
    const std::string wanted = "set_title(\"" + title + "\")";
    wait_until(
        [&] {
            for (const auto& line : log_lines()) {
                const auto parsed = parse(line);
                if (parsed && parsed->direction == "rq" && parsed->object.starts_with("xdg_toplevel@") &&
                    parsed->message == wanted)
                    found = Toplevel{parsed->client, parsed->object};
            }
            return found.has_value();
        },
        timeout);
    return found;
}

std::vector<std::string> HeadlessCompositor::requests(const Toplevel& window) const {
    std::vector<std::string> out;
    for (const auto& line : log_lines()) {
        const auto parsed = parse(line);
        if (parsed && parsed->direction == "rq" && parsed->client == window.client && parsed->object == window.object)
            out.push_back(parsed->message);
    }
    return out;
}

std::vector<std::string> HeadlessCompositor::events(const Toplevel& window) const {
    std::vector<std::string> out;
    for (const auto& line : log_lines()) {
        const auto parsed = parse(line);
        if (parsed && parsed->direction == "ev" && parsed->client == window.client && parsed->object == window.object)
            out.push_back(parsed->message);
    }
    return out;
}

std::optional<std::pair<int, int>> HeadlessCompositor::window_size(const Toplevel& window) const {
    // The toplevel's xdg_surface is the object that made it: "xdg_surface@N.get_toplevel(new id <window>)".
    std::string surface;
    std::optional<std::pair<int, int>> size;
    static const std::regex geometry(R"(set_window_geometry\((-?\d+), (-?\d+), (\d+), (\d+)\))");
    for (const auto& line : log_lines()) {
        const auto parsed = parse(line);
        if (!parsed || parsed->client != window.client || parsed->direction != "rq") continue;
        if (parsed->message == "get_toplevel(new id " + window.object + ")") surface = parsed->object;
        std::smatch match;
        // Geometry counts only once the surface is known, which works in one pass because
        // get_toplevel comes before it in the log.
        if (!surface.empty() && parsed->object == surface && std::regex_search(parsed->message, match, geometry))
            size = std::make_pair(std::stoi(match[3]), std::stoi(match[4]));
    }
    return size;
}

// Returns the whole request, arguments included, or an empty string when none starts with
// `prefix`.
std::string HeadlessCompositor::last_request(const Toplevel& window, const std::string& prefix) const {
    std::string last;
    for (const auto& request : requests(window))
        if (request.starts_with(prefix)) last = request;
    return last;
}

// Searches the log from its start, so a request made before this call satisfies it at once.
bool HeadlessCompositor::wait_request(const Toplevel& window, const std::string& prefix,
                                      std::chrono::milliseconds timeout) const {
    return wait_until(
        [&] {
            for (const auto& request : requests(window))
                if (request.starts_with(prefix)) return true;
            return false;
        },
        timeout);
}

}  // namespace vorda::test
