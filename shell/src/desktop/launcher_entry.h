#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>

#include "vorda/base/glib_ptr.h"

namespace vorda::shell {

// What docks that follow the launcher-entry protocol show on the app's launcher icon: an unread
// count badge and a progress bar. Each change is sent as an `Update` signal on the session bus for
// `application://<app id>.desktop`, carrying only the properties that changed; docks drop what a
// sender set once it leaves the bus, so the signal goes out on the process's shared session
// connection, which lives as long as the app. Main thread only.
class LauncherEntry {
public:
    static constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";

    explicit LauncherEntry(std::string app_id);
    ~LauncherEntry();
    LauncherEntry(const LauncherEntry&) = delete;
    LauncherEntry& operator=(const LauncherEntry&) = delete;

    // A count of zero or more shows the badge with it; nullopt hides the badge.
    void set_count(std::optional<int64_t> count);
    // A fraction in [0, 1] (clamped) shows the bar; nullopt hides it.
    void set_progress(std::optional<double> fraction);

    const std::string& app_uri() const { return m_app_uri; }

private:
    struct State {
        std::optional<int64_t> count;
        std::optional<double> progress;
    };

    struct BusRequest;
    // Sends what differs between `m_sent` and `m_wanted`, once the bus is there.
    void flush();

    std::string m_app_uri;
    std::string m_object_path;
    base::GObjectPtr<GCancellable> m_cancellable;
    // The bus's request while it is out; it owns itself (see BusRequest).
    BusRequest* m_bus_request;
    base::GObjectPtr<GDBusConnection> m_bus;
    State m_wanted;
    State m_sent;
};

}  // namespace vorda::shell
