// Helpers shared by the opener and navigation end-to-end tests: reports and launcher calls that
// came after a point of the test, and the windows of the app.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "desktop_session.h"

namespace vorda::e2e {

// The first report with `key` among those posted after the first `since` reports.
inline std::optional<nlohmann::json> report_after(DesktopSession& session, size_t since, const std::string& key,
                                                  std::chrono::milliseconds timeout = 15s) {
    std::optional<nlohmann::json> found;
    test::wait_until(
        [&] {
            const auto all = session.site().reports();
            for (size_t i = since; i < all.size(); ++i) {
                if (all[i].is_object() && all[i].contains(key)) {
                    found = all[i];
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

// The calls of the URL launchers, in order; the desktop-database tools the app runs at start to
// register its link scheme are left out.
inline std::vector<test::LauncherCall> open_calls(DesktopSession& session) {
    auto all = session.launchers().calls();
    std::erase_if(all, [](const test::LauncherCall& call) {
        return call.program == "update-desktop-database" || call.program == "xdg-mime";
    });
    return all;
}

// The URL launcher calls after the first `since`.
inline std::vector<test::LauncherCall> calls_after(DesktopSession& session, size_t since) {
    auto all = open_calls(session);
    all.erase(all.begin(), all.begin() + std::min(since, all.size()));
    return all;
}

// Waits until there are at least `count` calls after the first `since`; those calls.
inline std::vector<test::LauncherCall> wait_calls(DesktopSession& session, size_t since, size_t count,
                                                  std::chrono::milliseconds timeout = 10s) {
    test::wait_until([&] { return calls_after(session, since).size() >= count; }, timeout);
    return calls_after(session, since);
}

// Each call as its program followed by its arguments.
inline std::vector<std::vector<std::string>> command_lines(const std::vector<test::LauncherCall>& calls) {
    std::vector<std::vector<std::string>> out;
    for (const auto& call : calls) {
        std::vector<std::string> line{call.program};
        line.insert(line.end(), call.argv.begin(), call.argv.end());
        out.push_back(std::move(line));
    }
    return out;
}

// The app's mapped windows.
inline size_t windows_of(DesktopSession& session, const test::Child& app) {
    test::WindowQuery query;
    query.pid = app.pid();
    query.only_visible = true;
    return test::search_windows(session.display(), query).size();
}

}  // namespace vorda::e2e
