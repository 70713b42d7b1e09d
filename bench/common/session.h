#pragma once

// What the benchmarks that run programs on a test desktop share: how each program is started (a
// desktop without a GPU, a private runtime folder as a desktop session gives), how it is ended
// (its helpers too, before the next is measured), and the peer browser's command line.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop_session.h"

namespace vorda::bench {

// One program to measure: its command line and its changes to the session's environment.
struct Program {
    std::string name;
    std::vector<std::string> argv;
    std::map<std::string, std::optional<std::string>> env{};
};

// The private runtime folder every program gets, as a desktop session's programs do (the app
// keeps what lasts for the session there, its sandbox trial among it).
const std::filesystem::path& runtime_folder();

// The environment of a desktop without a GPU: the session's, less the test harness's own
// rendering settings (compositing off, software GL forced), so that each program picks its mode
// itself; the private runtime folder where the session has none.
std::map<std::string, std::optional<std::string>> desktop_env(const e2e::DesktopSession& session);

// How `program` is started: on a desktop without a GPU, with its own changes to the environment.
test::ChildOptions child_options(const e2e::DesktopSession& session, const Program& program);

// Ends a program and waits for every process it had when this was called: the engine's sandboxed
// helpers end a while after it, and while they
// live they share pages with the next program measured. Says so when some outlive it by 10 s.
void end_program(test::Child& child, const std::string& name);

// The floor's command line: the bare window (`program`) showing `url` with its data in `data`,
// the test certificate trusted, with `options` (bare_webview's, comma-separated) when not empty.
std::vector<std::string> floor_argv(const std::string& program, const std::string& url,
                                    const std::filesystem::path& data, const std::string& options = {});

// The installed Chromium (Debian's package), if any.
std::optional<std::string> chromium_program();

// Chromium's app mode showing `url`, with a fresh profile in `data` and nothing of its own on the
// network (no first-run pages, no background requests, no component updates, no sync), so that
// it shows the page and does only the page's work. Its sandbox refuses to run as root: it is
// turned off only when this runs as root.
std::vector<std::string> chromium_app_argv(const std::string& chromium, const std::string& url,
                                           const std::filesystem::path& data);

}  // namespace vorda::bench
