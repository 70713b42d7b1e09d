// The rule for print dialogs: one at a time, another origin only with a gesture, and without a
// gesture a pause after each dialog that grows while the page goes on asking.
#include <gtest/gtest.h>

#include "window/print_gate_rules.h"

using namespace vorda::shell;
using namespace std::chrono_literals;
using Verdict = PrintGate::Verdict;

namespace {

struct Step {
    const char* what;
    std::chrono::seconds at;  // since the start
    enum Kind { Ask, Close } kind = Ask;
    bool gesture = false;
    bool top_origin = true;
    Verdict expected = Verdict::Show;
};

void run(const std::vector<Step>& steps) {
    PrintGate gate;
    const auto start = PrintGate::Clock::time_point{} + 1000h;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.kind == Step::Close) {
            ASSERT_TRUE(gate.dialog_up());
            gate.closed(start + step.at);
            continue;
        }
        EXPECT_EQ(gate.ask(step.gesture, step.top_origin, start + step.at), step.expected);
    }
}

}  // namespace

TEST(PrintGate, OneDialogAtATimeAndAnotherOriginOnlyWithAGesture) {
    run({
        {"a frame of another origin without a gesture", 0s, Step::Ask, false, false, Verdict::Refuse},
        {"the top document's first", 0s, Step::Ask, false, true, Verdict::Show},
        {"again while it is up", 1s, Step::Ask, false, true, Verdict::Refuse},
        {"with a gesture while it is up", 1s, Step::Ask, true, true, Verdict::Refuse},
        {"closed", 2s, Step::Close},
        {"a frame of another origin with a gesture", 3s, Step::Ask, true, false, Verdict::Show},
        {"closed", 4s, Step::Close},
        {"another origin without a gesture, however late", 4000s, Step::Ask, false, false, Verdict::Refuse},
    });
}

TEST(PrintGate, WithoutAGesturePausesGrowAfterEachDialogAndAGestureBringsThemBack) {
    run({
        {"first without a gesture: at once", 0s, Step::Ask, false, true, Verdict::Show},
        {"closed", 10s, Step::Close},
        {"29 s after the close", 39s, Step::Ask, false, true, Verdict::Refuse},
        {"30 s after the close", 40s, Step::Ask, false, true, Verdict::Show},
        {"closed", 40s, Step::Close},
        {"the second in a row: 30 s is not enough", 70s, Step::Ask, false, true, Verdict::Refuse},
        {"60 s", 100s, Step::Ask, false, true, Verdict::Show},
        {"closed", 100s, Step::Close},
        {"the third: 119 s", 219s, Step::Ask, false, true, Verdict::Refuse},
        {"120 s", 220s, Step::Ask, false, true, Verdict::Show},
        {"closed", 220s, Step::Close},
        {"a gesture: at once", 221s, Step::Ask, true, true, Verdict::Show},
        {"closed", 222s, Step::Close},
        {"after a gesture's dialog, without one: still 30 s", 230s, Step::Ask, false, true, Verdict::Refuse},
        {"back to 30 s", 252s, Step::Ask, false, true, Verdict::Show},
    });
}

TEST(PrintGate, ThePauseStopsGrowingAtTenMinutes) {
    PrintGate gate;
    auto now = PrintGate::Clock::time_point{} + 1000h;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(gate.ask(false, true, now), Verdict::Show) << i;
        gate.closed(now);
        now += PrintGate::kLongestPause;
    }
    EXPECT_EQ(gate.ask(false, true, now - 1s), Verdict::Refuse);
}
