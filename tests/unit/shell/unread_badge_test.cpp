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

// Short settle times, so that the cases below run real timers for a fraction of a second; the
// product's own are checked in SettleDelay.
constexpr shell::BadgeTimings kShort{150ms, 500ms};

}  // namespace

TEST(SettleDelay, QuietTimeCutToWhatIsLeftOfTheLongestDelay) {
    const shell::BadgeTimings product;
    EXPECT_EQ(product.quiet, 300ms);
    EXPECT_EQ(product.max_delay, 2000ms);
    const Clock::time_point start{};
    struct Case {
        Clock::duration since_burst_start;
        std::chrono::milliseconds delay;
    };
    const std::vector<Case> cases = {
        {0ms, 300ms},                        // a first change waits the whole quiet time
        {1000ms, 300ms},                     // mid-burst, too
        {1700ms, 300ms},                     // exactly the quiet time left
        {1800ms, 200ms},                     // less left than the quiet time: what is left
        {1999ms, 1ms},
        {std::chrono::microseconds(1999'500), 1ms},  // half a millisecond left rounds up, not down
        {2000ms, 0ms},                       // the limit reached: at once
        {5000ms, 0ms},                       // past it (a late main loop): at once, never negative
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::settle_delay(start, start + c.since_burst_start, product), c.delay)
            << std::chrono::duration<double, std::milli>(c.since_burst_start).count() << " ms into the burst";
    // Other timings are taken as given.
    EXPECT_EQ(shell::settle_delay(start, start + 10ms, kShort), 150ms);
    EXPECT_EQ(shell::settle_delay(start, start + 490ms, kShort), 10ms);
}

TEST(UnreadBadge, SendsTheLastCountOfABurstOnceItSettles) {
    base::mark_main_thread();
    std::vector<Sent> sent;
    shell::UnreadBadge badge([&](std::optional<int64_t> count) { sent.push_back({count, Clock::now()}); }, kShort);

    badge.title_changed("(1) Inbox");
    badge.title_changed("(2) Inbox");
    badge.title_changed("(3) Inbox");
    const auto last_change = Clock::now();
    ASSERT_TRUE(test::wait_until_dispatching([&] { return !sent.empty(); }, 10s));
    EXPECT_GE(sent[0].at - last_change, kShort.quiet);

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
    shell::UnreadBadge badge([&](std::optional<int64_t> count) { sent.push_back({count, Clock::now()}); }, kShort);

    // A new title every 10 ms, well inside the quiet time, for up to 10 s.
    const auto start = Clock::now();
    int64_t n = 0;
    while (sent.empty() && Clock::now() - start < 10s) {
        badge.title_changed("(" + std::to_string(++n) + ") Chat");
        test::wait_until_dispatching([&] { return !sent.empty(); }, 10ms);
    }
    ASSERT_FALSE(sent.empty()) << "no count while the title kept changing";
    ASSERT_TRUE(sent[0].count.has_value());
    EXPECT_GE(*sent[0].count, 1);
    EXPECT_LE(*sent[0].count, n);
    EXPECT_GE(sent[0].at - start, kShort.max_delay);
}

TEST(UnreadBadge, SendsNothingOnceGone) {
    base::mark_main_thread();
    std::vector<std::optional<int64_t>> gone_sent;
    std::vector<std::optional<int64_t>> kept_sent;
    auto gone = std::make_unique<shell::UnreadBadge>([&](std::optional<int64_t> c) { gone_sent.push_back(c); }, kShort);
    shell::UnreadBadge kept([&](std::optional<int64_t> c) { kept_sent.push_back(c); }, kShort);
    gone->title_changed("(5) Inbox");
    kept.title_changed("(6) Inbox");
    gone.reset();
    // The other badge's count, due at the same time, is the sentinel.
    ASSERT_TRUE(test::wait_until_dispatching([&] { return !kept_sent.empty(); }, 10s));
    EXPECT_EQ(kept_sent, (std::vector<std::optional<int64_t>>{6}));
    EXPECT_TRUE(gone_sent.empty());
}
