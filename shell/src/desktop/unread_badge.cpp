#include "desktop/unread_badge.h"

#include <algorithm>
#include <utility>

#include "vorda/base/main_thread.h"

namespace vorda::shell {

std::optional<int64_t> unread_count_from_title(std::string_view title) {
    // 18 digits stay below INT64_MAX (about 9.2e18).
    constexpr size_t kMaxDigits = 18;
    if (title.empty() || title.front() != '(') return std::nullopt;
    size_t i = 1;
    int64_t count = 0;
    while (i < title.size() && title[i] >= '0' && title[i] <= '9') {
        if (i > kMaxDigits) return std::nullopt;
        count = count * 10 + (title[i] - '0');
        ++i;
    }
    if (i == 1 || i >= title.size() || title[i] != ')') return std::nullopt;
    ++i;
    if (i < title.size() && title[i] != ' ') return std::nullopt;
    return count;
}

UnreadBadge::UnreadBadge(Sink sink) : m_sink(std::move(sink)) {}

UnreadBadge::~UnreadBadge() { cancel_timeout(); }

void UnreadBadge::cancel_timeout() {
    if (m_timeout != 0) g_source_remove(m_timeout);
    m_timeout = 0;
}

void UnreadBadge::title_changed(std::string_view title) {
    base::assert_main_thread();
    using namespace std::chrono;
    const auto now = steady_clock::now();
    if (m_timeout == 0) m_burst_start = now;
    m_title.assign(title);
    cancel_timeout();
    const auto left = duration_cast<milliseconds>(m_burst_start + kMaxDelay - now);
    const auto delay = std::clamp(left, milliseconds(0), kQuiet);
    m_timeout = g_timeout_add(static_cast<guint>(delay.count()), on_settled, this);
}

gboolean UnreadBadge::on_settled(gpointer data) {
    base::assert_main_thread();
    auto* self = static_cast<UnreadBadge*>(data);
    self->m_timeout = 0;
    auto count = unread_count_from_title(self->m_title);
    if (count && *count == 0) count.reset();
    // A badge that cannot be shown leaves the page as it is; nothing may unwind into GLib.
    try {
        self->m_sink(count);
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}

}  // namespace vorda::shell
