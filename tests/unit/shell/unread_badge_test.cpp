// The unread count read from a page title, and the settling of title bursts before the launcher
// badge hears of them.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "desktop/unread_badge.h"
#include "vorda/base/main_thread.h"
#include "vorda/test/wait.h"

using namespace vorda;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(UnreadCount, FromTheTitlesStart) {
    struct Case {
        const char* title;
        std::optional<int64_t> count;
    };
    const std::vector<Case> cases = {
        {"(3) Inbox", 3},
        {"(12) x", 12},
        {"(0) Inbox", 0},
        {"(007) Agents", 7},
        {"(3)", 3},
        {"(3) ", 3},
        {"(999999999999999999) a", 999999999999999999},  // 18 digits: the longest count
        {"Inbox", std::nullopt},
        {"", std::nullopt},
        {"(x) Inbox", std::nullopt},
        {"(3 Inbox", std::nullopt},
        {"(3", std::nullopt},
        {"() Inbox", std::nullopt},
        {"(-1) a", std::nullopt},
        {"(+1) a", std::nullopt},
        {"( 3) a", std::nullopt},
        {"(3 ) a", std::nullopt},
        {"(3)Inbox", std::nullopt},
        {"(3)) a", std::nullopt},
        {"(1.5) a", std::nullopt},
        {"(99999999999999999999) a", std::nullopt},  // 20 digits: past what a count can hold
        {"(9999999999999999999) a", std::nullopt},   // 19 digits
        {" (3) Inbox", std::nullopt},
        {"Inbox (3)", std::nullopt},
        {"\xef\xbc\x88\x33\xef\xbc\x89 Inbox", std::nullopt},  // full-width parentheses
        {"(\xd9\xa3) Inbox", std::nullopt},                    // an Arabic-Indic three
    };
    for (const auto& c : cases) EXPECT_EQ(shell::unread_count_from_title(c.title), c.count) << c.title;
}

namespace {

struct Sent {
    std::optional<int64_t> count;
    Clock::time_point at;
};

}  // namespace

TEST(UnreadBadge, SendsTheLastCountOfABurstOnceItSettles) {
    base::mark_main_thread();
    std::vector<Sent> sent;
    shell::UnreadBadge badge([&](std::optional<int64_t> count) { sent.push_back({count, Clock::now()}); });

    badge.title_changed("(1) Inbox");
    badge.title_changed("(2) Inbox");
    badge.title_changed("(3) Inbox");
    const auto last_change = Clock::now();
    ASSERT_TRUE(test::wait_until_dispatching([&] { return !sent.empty(); }, 10s));
    EXPECT_GE(sent[0].at - last_change, shell::UnreadBadge::kQuiet);

    // A title without a count, then a zero count: both hide the badge. Each is its own burst;
    // the second arriving proves that the first burst sent nothing more.
    badge.title_changed("Inbox");
    ASSERT_TRUE(test::wait_until_dispatching([&] { return sent.size() >= 2; }, 10s));
    badge.title_changed("(0) Inbox");
    ASSERT_TRUE(test::wait_until_dispatching([&] { return sent.size() >= 3; }, 10s));
    std::vector<std::optional<int64_t>> counts;
    for (const auto& s : sent) counts.push_back(s.count);
    EXPECT_EQ(counts, (std::vector<std::optional<int64_t>>{3, std::nullopt, std::nullopt}));
}

TEST(UnreadBadge, APageThatNeverStopsRetitlingStillGetsItsBadge) {
    base::mark_main_thread();
    std::vector<Sent> sent;
    shell::UnreadBadge badge([&](std::optional<int64_t> count) { sent.push_back({count, Clock::now()}); });

    // A new title every 100 ms, well inside the quiet time, for up to 10 s.
    const auto start = Clock::now();
    int64_t n = 0;
    while (sent.empty() && Clock::now() - start < 10s) {
        badge.title_changed("(" + std::to_string(++n) + ") Chat");
        test::wait_until_dispatching([&] { return !sent.empty(); }, 100ms);
    }
    ASSERT_FALSE(sent.empty()) << "no count while the title kept changing";
    ASSERT_TRUE(sent[0].count.has_value());
    EXPECT_GE(*sent[0].count, 1);
    EXPECT_LE(*sent[0].count, n);
    EXPECT_GE(sent[0].at - start, shell::UnreadBadge::kMaxDelay);
}

TEST(UnreadBadge, SendsNothingOnceGone) {
    base::mark_main_thread();
    std::vector<std::optional<int64_t>> gone_sent;
    std::vector<std::optional<int64_t>> kept_sent;
    auto gone = std::make_unique<shell::UnreadBadge>([&](std::optional<int64_t> c) { gone_sent.push_back(c); });
    shell::UnreadBadge kept([&](std::optional<int64_t> c) { kept_sent.push_back(c); });
    gone->title_changed("(5) Inbox");
    kept.title_changed("(6) Inbox");
    gone.reset();
    // The other badge's count, due at the same time, is the sentinel.
    ASSERT_TRUE(test::wait_until_dispatching([&] { return !kept_sent.empty(); }, 10s));
    EXPECT_EQ(kept_sent, (std::vector<std::optional<int64_t>>{6}));
    EXPECT_TRUE(gone_sent.empty());
}
