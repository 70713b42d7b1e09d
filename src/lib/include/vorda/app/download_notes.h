#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vorda/shell/app.h"

namespace vorda::app {

// The files of the "Downloaded" notifications shown so far, by a mark each notification carries
// that no page can know, so that a page's own notification never opens a file. Any thread.
class DownloadNotes {
public:
    static constexpr size_t kMaxRemembered = 256;

    // A new mark for `path`; the oldest is forgotten beyond kMaxRemembered.
    std::string remember(std::string path);
    // The file of the download notification a click event is about, or nullopt when the event is
    // not a click on the body of one.
    std::optional<std::string> clicked_file(const shell::Json& action_event) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_files;  // mark → path
    std::map<uint64_t, std::string> m_order;     // age → mark
    uint64_t m_next = 0;
};

// Tells the user how each download ended: "Downloaded NAME" or "Download of NAME failed" with the
// reason, as desktop notifications.
void announce_downloads(shell::AppHandle& app, std::shared_ptr<DownloadNotes> notes);

// Opens the file of a clicked "Downloaded" notification with the user's default program, on a
// background thread. False when the event is not about one (it is the page's then).
bool open_clicked_download(shell::AppHandle& app, const DownloadNotes& notes, const shell::Json& action_event);

}  // namespace vorda::app
