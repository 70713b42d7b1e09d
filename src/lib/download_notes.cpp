#include "vorda/app/download_notes.h"

#include "vorda/app/launches.h"
#include "vorda/base/crypto.h"
#include "vorda/base/i18n.h"
#include "vorda/notification/notification_plugin.h"

namespace vorda::app {

namespace {

// The member of a notification's `extra` that holds the mark.
constexpr const char* kMarkKey = "vordaDownload";

// Empty when no random value could be had; remember() then stores nothing and the notification
// goes out without a mark.
std::string new_mark() {
    auto mark = base::random_hex(16);
    return mark ? std::move(mark.value()) : std::string();
}

}  // namespace

std::string DownloadNotes::remember(std::string path) {
    std::string mark = new_mark();
    if (mark.empty()) return mark;
    std::lock_guard lock(m_mutex);
    m_files[mark] = std::move(path);
    // Numbers only grow, so the first entry is the oldest: the 257th mark, number 256, pushes out
    // number 0.
    m_order[m_next++] = mark;
    while (m_order.size() > kMaxRemembered) {
        // The file goes first, as its mark is read from the m_order entry erased next.
        m_files.erase(m_order.begin()->second);
        m_order.erase(m_order.begin());
    }
    return mark;
}

std::optional<std::string> DownloadNotes::clicked_file(const shell::Json& event) const {
    if (!event.is_object() || event.value("actionId", shell::Json()) != "tap") return std::nullopt;
    const auto notification = event.find("notification");
    if (notification == event.end() || !notification->is_object()) return std::nullopt;
    const auto extra = notification->find("extra");
    if (extra == notification->end() || !extra->is_object()) return std::nullopt;
    const auto mark = extra->find(kMarkKey);
    if (mark == extra->end() || !mark->is_string()) return std::nullopt;
    std::lock_guard lock(m_mutex);
    const auto it = m_files.find(mark->get<std::string>());
    if (it == m_files.end()) return std::nullopt;
    // Returned as a copy, since a later remember() may erase the entry once the lock is released.
    return it->second;
}

void announce_downloads(shell::AppHandle& app, std::shared_ptr<DownloadNotes> notes) {
    app.on_download([weak = app.weak(), notes](const shell::DownloadOutcome& outcome) {
        auto app = weak.lock();
        if (!app) return;
        auto* notification = app->plugin<notification::NotificationPlugin>();
        if (!notification) return;
        notification::NotificationOptions options;
        if (!outcome.blocked_host.empty()) {
            // Translators: %s is the host (or scheme) of the blocked download's address.
            options.title = base::fill(base::tr("A download from %s was blocked"), {outcome.blocked_host});
            options.body = base::tr("A frame of another site started it without a click of yours.");
        } else if (outcome.ok) {
            // Translators: %s is the downloaded file's name.
            options.title = base::fill(base::tr("Downloaded %s"), {outcome.name});
            const std::string mark = notes->remember(outcome.path);
            if (!mark.empty()) options.extra = shell::Json{{kMarkKey, mark}};
        } else {
            // Translators: %s is the name of the file that was being downloaded.
            options.title = base::fill(base::tr("Download of %s failed"), {outcome.name});
            options.body = outcome.reason;
        }
        notification->notify_from_host(*app, std::move(options));
    });
}

bool open_clicked_download(shell::AppHandle& app, const DownloadNotes& notes, const shell::Json& event) {
    auto file = notes.clicked_file(event);
    if (!file) return false;
    // A launcher may take a while to start: on the launch queue, never on the thread that reads
    // the bus, and in order with the other launches.
    app.state<Launches>().open(std::move(*file));
    return true;
}

}  // namespace vorda::app
