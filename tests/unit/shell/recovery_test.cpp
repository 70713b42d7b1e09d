#include <gio/gio.h>
#include <gtest/gtest.h>

#include "recovery/recovery_rules.h"

using namespace vorda::shell::recovery;
using namespace std::chrono_literals;

TEST(Recovery, RetryDelayDoublesFromOneSecondToThirty) {
    const std::chrono::milliseconds expected[] = {1s, 1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s};
    for (unsigned failures = 0; failures < std::size(expected); ++failures)
        EXPECT_EQ(retry_delay(failures), expected[failures]) << failures;
    EXPECT_EQ(retry_delay(1000), 30s);
    EXPECT_EQ(retry_delay(~0u), 30s);
}

TEST(Recovery, CrashBoundAllowsThreeReloadsInAnyMinute) {
    auto bound = crash_bound();
    const auto t0 = Clock::time_point{} + 1h;
    EXPECT_TRUE(bound.take(t0));
    EXPECT_TRUE(bound.take(t0 + 10s));
    EXPECT_TRUE(bound.take(t0 + 20s));
    EXPECT_FALSE(bound.take(t0 + 30s));
    EXPECT_FALSE(bound.take(t0 + 59s));
    // A minute after the first, one reload is free again.
    EXPECT_TRUE(bound.take(t0 + 60s));
    EXPECT_FALSE(bound.take(t0 + 61s));
    EXPECT_TRUE(bound.take(t0 + 3min));
}

TEST(Recovery, OnlyFaultsOfTheWayToTheSiteAreUnreachable) {
    struct Case {
        const char* domain;
        int code;
        bool unreachable;
    };
    const Case cases[] = {
        {"g-io-error-quark", G_IO_ERROR_CONNECTION_REFUSED, true},
        {"g-io-error-quark", G_IO_ERROR_TIMED_OUT, true},
        {"g-io-error-quark", G_IO_ERROR_CONNECTION_CLOSED, true},
        {"g-io-error-quark", G_IO_ERROR_NETWORK_UNREACHABLE, true},
        {"g-io-error-quark", G_IO_ERROR_HOST_UNREACHABLE, true},
        {"g-io-error-quark", G_IO_ERROR_FAILED, true},
        {"g-resolver-error-quark", G_RESOLVER_ERROR_NOT_FOUND, true},
        {"g-resolver-error-quark", G_RESOLVER_ERROR_TEMPORARY_FAILURE, true},
        {"WebKitNetworkError", 399, true},  // failed
        {"WebKitNetworkError", 300, true},  // transport
        {"soup-session-error-quark", 0, true},
        // A handshake reset by the network ("Peer failed to perform TLS handshake"), or cut short.
        {"g-tls-error-quark", G_TLS_ERROR_NOT_TLS, true},
        {"g-tls-error-quark", G_TLS_ERROR_MISC, true},
        {"g-tls-error-quark", G_TLS_ERROR_HANDSHAKE, true},
        {"g-tls-error-quark", G_TLS_ERROR_EOF, true},
        // A load the user or the app stopped, a policy decision, a download: not a fault.
        {"g-io-error-quark", G_IO_ERROR_CANCELLED, false},
        {"WebKitNetworkError", 302, false},  // cancelled
        {"WebKitNetworkError", 301, false},  // unknown protocol
        {"WebKitPolicyError", 102, false},   // frame load interrupted by a policy change
        {"WebKitPolicyError", 100, false},
        {"WebKitPluginError", 204, false},
        {"WebKitDownloadError", 400, false},
        // Certificate problems have a page of their own; what the app cannot do is no outage.
        {"g-tls-error-quark", G_TLS_ERROR_UNAVAILABLE, false},
        {"g-tls-error-quark", G_TLS_ERROR_BAD_CERTIFICATE, false},
        {"g-tls-error-quark", G_TLS_ERROR_CERTIFICATE_REQUIRED, false},
    };
    for (const auto& c : cases) {
        const auto reason = unreachable_reason(c.domain, c.code);
        EXPECT_EQ(reason.has_value(), c.unreachable) << c.domain << " " << c.code;
        if (reason) {
            EXPECT_FALSE(reason->empty());
        }
    }
}

TEST(Recovery, InsecureReasonsNameEachProblem) {
    EXPECT_EQ(insecure_reason(G_TLS_CERTIFICATE_UNKNOWN_CA),
              "The site could not prove who it is: its certificate is not signed by an authority this computer trusts.");
    EXPECT_EQ(insecure_reason(G_TLS_CERTIFICATE_EXPIRED | G_TLS_CERTIFICATE_BAD_IDENTITY),
              "The site could not prove who it is: its certificate belongs to another site; its certificate has expired.");
    EXPECT_EQ(insecure_reason(0), "The site could not prove who it is.");
}

TEST(Recovery, ProblemPageEscapesWhatItShows) {
    ProblemPage page;
    page.kind = ProblemKind::Unreachable;
    page.site = "site.example";
    page.detail = "The site refused the connection.";
    page.target = "https://site.example/a?b=\"</script><script>alert(1)</script>&c='d'";
    page.next_try = 4s;
    const std::string html = render(page);
    EXPECT_NE(html.find("<h1>Cannot reach the site</h1>"), std::string::npos);
    EXPECT_NE(html.find("<div class=\"site\">site.example</div>"), std::string::npos);
    EXPECT_NE(html.find("The site refused the connection."), std::string::npos);
    EXPECT_NE(html.find(">Try again</button>"), std::string::npos);
    EXPECT_NE(html.find("let seconds = 4;"), std::string::npos);
    // The address stands in the script as one string that cannot end the script element.
    EXPECT_NE(html.find("const target = \"https://site.example/a?b=\\\"<\\/script><script>alert(1)<\\/script>&c='d'\";"),
              std::string::npos)
        << html;
    EXPECT_EQ(html.find("__"), std::string::npos) << "a placeholder was left";

    page.kind = ProblemKind::Stopped;
    page.next_try.reset();
    const std::string stopped = render(page);
    EXPECT_NE(stopped.find("<h1>This page stopped</h1>"), std::string::npos);
    EXPECT_NE(stopped.find(">Reload</button>"), std::string::npos);
    EXPECT_NE(stopped.find("let seconds = -1;"), std::string::npos);

    page.kind = ProblemKind::Insecure;
    page.detail = "<b>bold</b> & \"quoted\"";
    const std::string insecure = render(page);
    EXPECT_NE(insecure.find("&lt;b&gt;bold&lt;/b&gt; &amp; &quot;quoted&quot;"), std::string::npos);
    EXPECT_EQ(insecure.find("<b>bold"), std::string::npos);
}

namespace {

const std::string kPage = "https://site.test/app";
const std::string kReason = "The site refused the connection. It may be down for a moment.";

// Short timings, as a test build passes them: the machine takes whatever it is given.
Timings short_timings() {
    Timings t;
    t.first_retry = 50ms;
    t.longest_retry = 200ms;
    t.crash_reloads = 2;
    t.crash_window = 1s;
    t.hung_after = 300ms;
    t.ping_every = 100ms;
    return t;
}

}  // namespace

TEST(RecoveryMachine, RetryDelaysFollowTheTimingsGiven) {
    const Timings t = short_timings();
    const std::chrono::milliseconds expected[] = {50ms, 50ms, 100ms, 200ms, 200ms};
    for (unsigned failures = 0; failures < std::size(expected); ++failures)
        EXPECT_EQ(retry_delay(failures, t), expected[failures]) << failures;
    EXPECT_EQ(retry_delay(~0u, t), 200ms);
}

// An unreachable site page: the window's page with the next try, tries that back off, a try at
// once when the user comes back or the network does, and the page again once one commits.
TEST(RecoveryMachine, AnUnreachablePageIsTriedAgainUntilItLoads) {
    Machine machine(short_timings());
    Step step = machine.unreachable(kPage, kReason);
    ASSERT_TRUE(step.show);
    EXPECT_EQ(step.show->kind, ProblemKind::Unreachable);
    EXPECT_EQ(step.show->target, kPage);
    EXPECT_EQ(step.show->next_try, 50ms);
    EXPECT_EQ(step.retry, Step::Retry::Schedule);
    EXPECT_EQ(step.retry_in, 50ms);
    EXPECT_TRUE(machine.showing_problem());

    // The problem page itself commits as about:blank: still the problem.
    EXPECT_EQ(machine.committed("about:blank").retry, Step::Retry::Keep);
    step = machine.retry_due();
    EXPECT_EQ(step.load, kPage);
    EXPECT_EQ(step.retry, Step::Retry::Cancel);

    // The try fails again: the next one waits twice as long.
    step = machine.unreachable(kPage, kReason);
    EXPECT_EQ(step.retry_in, 100ms);
    EXPECT_EQ(step.show->next_try, 100ms);

    // Away and back: a try at once; back again without having left: nothing.
    machine.focus_out();
    EXPECT_EQ(machine.focus_in().load, kPage);
    EXPECT_FALSE(machine.focus_in().load);
    EXPECT_EQ(machine.network_available().load, kPage);

    // The page loads: the tries stop and the count starts again.
    step = machine.committed(kPage);
    EXPECT_EQ(step.retry, Step::Retry::Cancel);
    EXPECT_FALSE(machine.showing_problem());
    EXPECT_FALSE(machine.retry_due().load);
    EXPECT_FALSE(machine.network_available().load);
    EXPECT_EQ(machine.unreachable(kPage, kReason).retry_in, 50ms);
}

// A certificate the app does not trust: a page with no way past it and no automatic try; only
// the user's reload tries the address again.
TEST(RecoveryMachine, AnUntrustedCertificateIsNeverTriedByItself) {
    Machine machine(short_timings());
    machine.unreachable(kPage, kReason);
    Step step = machine.insecure(kPage, G_TLS_CERTIFICATE_UNKNOWN_CA);
    ASSERT_TRUE(step.show);
    EXPECT_EQ(step.show->kind, ProblemKind::Insecure);
    EXPECT_FALSE(step.show->next_try);
    EXPECT_EQ(step.retry, Step::Retry::Cancel);
    EXPECT_FALSE(machine.retry_due().load);
    EXPECT_FALSE(machine.network_available().load);
    machine.focus_out();
    EXPECT_FALSE(machine.focus_in().load);
    step = machine.reload_asked();
    EXPECT_EQ(step.load, kPage);
    EXPECT_FALSE(step.reload_view);
}

// A page whose process ended is reloaded within the bound; past it the window stops and asks.
// Time comes from the test, so the bound's window is crossed without waiting for it.
TEST(RecoveryMachine, CrashesReloadWithinTheBoundThenStop) {
    Machine machine(short_timings());
    const auto t0 = Clock::time_point{} + 1h;
    EXPECT_EQ(machine.terminated(kPage, t0).load, kPage);
    EXPECT_EQ(machine.terminated(kPage, t0 + 100ms).load, kPage);
    Step step = machine.terminated(kPage, t0 + 200ms);
    EXPECT_FALSE(step.load);
    ASSERT_TRUE(step.show);
    EXPECT_EQ(step.show->kind, ProblemKind::Stopped);
    EXPECT_EQ(step.show->target, kPage);
    // A crash while the stopped page shows stands for the page it replaced.
    EXPECT_EQ(machine.terminated("about:blank", t0 + 1s).load, kPage);
    // With nothing shown there is nothing to reload.
    Machine fresh(short_timings());
    const Step none = fresh.terminated("", t0);
    EXPECT_FALSE(none.load);
    EXPECT_FALSE(none.show);
}

TEST(RecoveryMachine, ReloadReloadsThePageOrTriesTheProblemsAddress) {
    Machine machine(short_timings());
    Step step = machine.reload_asked();
    EXPECT_TRUE(step.reload_view);
    EXPECT_FALSE(step.load);
    machine.unreachable(kPage, kReason);
    step = machine.reload_asked();
    EXPECT_FALSE(step.reload_view);
    EXPECT_EQ(step.load, kPage);
    EXPECT_EQ(step.retry, Step::Retry::Cancel);
}

TEST(RecoveryMachine, AQuestionIsOverdueAfterTheHungTime) {
    const Machine machine(short_timings());
    const auto sent = Clock::time_point{} + 1h;
    EXPECT_FALSE(machine.overdue(sent, sent + 299ms));
    EXPECT_TRUE(machine.overdue(sent, sent + 300ms));
    EXPECT_TRUE(Machine().overdue(sent, sent + 10s));
    EXPECT_FALSE(Machine().overdue(sent, sent + 9s));
}

// The window's pings while it is active: one question in flight at a time, the user asked once
// when it has gone unanswered for the hung time, and the question gone with the page's answer.
TEST(RecoveryMachine, AnUnansweredPingAsksTheUserOnceAfterTheHungTime) {
    using Tick = Machine::Tick;
    Machine machine(short_timings());
    const auto t0 = Clock::time_point{} + 1h;
    // Nobody looking and nothing in flight: the ticks rest.
    EXPECT_EQ(machine.ping_tick(false, t0 - 1s), Tick::Rest);
    EXPECT_EQ(machine.ping_tick(true, t0), Tick::Ping);
    EXPECT_EQ(machine.ping_tick(true, t0 + 100ms), Tick::Wait);
    EXPECT_EQ(machine.ping_tick(true, t0 + 299ms), Tick::Wait);
    EXPECT_FALSE(machine.asking());
    EXPECT_EQ(machine.ping_tick(true, t0 + 300ms), Tick::Ask);
    EXPECT_TRUE(machine.asking());
    // Asked once; the question takes the focus, and the ticks go on while the ping is in flight.
    EXPECT_EQ(machine.ping_tick(true, t0 + 400ms), Tick::Wait);
    EXPECT_EQ(machine.ping_tick(false, t0 + 10s), Tick::Wait);
    // The engine's view asks no second question while the user is asked.
    EXPECT_FALSE(machine.unresponsive());

    // The page answers: the question goes, and the next ping waits for a tick of an active window.
    EXPECT_TRUE(machine.ping_answered());
    EXPECT_FALSE(machine.asking());
    EXPECT_EQ(machine.ping_tick(false, t0 + 11s), Tick::Rest);
    EXPECT_EQ(machine.ping_tick(true, t0 + 12s), Tick::Ping);
    // An answer in time closes nothing.
    EXPECT_FALSE(machine.ping_answered());
    EXPECT_EQ(machine.ping_tick(true, t0 + 13s), Tick::Ping);
    EXPECT_EQ(machine.ping_tick(true, t0 + 13s + 299ms), Tick::Wait);
}

// Waiting puts the question off by another hung time, for the ping in flight and for the
// engine's view alike; a page that answers meanwhile is not asked about again.
TEST(RecoveryMachine, WaitingAsksAgainOnlyAfterAnotherHungTime) {
    using Tick = Machine::Tick;
    Machine machine(short_timings());
    const auto t0 = Clock::time_point{} + 1h;
    ASSERT_EQ(machine.ping_tick(true, t0), Tick::Ping);
    ASSERT_EQ(machine.ping_tick(true, t0 + 300ms), Tick::Ask);
    // With a ping in flight its own time starts again: no check of the engine's view is due.
    EXPECT_FALSE(machine.waited(true, t0 + 1s));
    EXPECT_FALSE(machine.asking());
    EXPECT_EQ(machine.ping_tick(true, t0 + 1s + 299ms), Tick::Wait);
    EXPECT_EQ(machine.ping_tick(true, t0 + 1s + 300ms), Tick::Ask);
    EXPECT_TRUE(machine.ping_answered());

    // The engine's view alone: one check after the hung time, the user asked if the page still
    // takes no input.
    EXPECT_EQ(machine.unresponsive(), 300ms);
    EXPECT_FALSE(machine.unresponsive()) << "a check is already due";
    EXPECT_TRUE(machine.check_due(true));
    EXPECT_TRUE(machine.asking());
    // Waiting with nothing in flight: the engine's view is checked again after the hung time.
    EXPECT_EQ(machine.waited(true, t0 + 5s), 300ms);
    EXPECT_FALSE(machine.asking());
    // By then the page took input again: no question.
    EXPECT_FALSE(machine.check_due(false));
    EXPECT_FALSE(machine.asking());
    // Waiting on a page the engine already sees answering checks nothing again.
    EXPECT_EQ(machine.unresponsive(), 300ms);
    ASSERT_TRUE(machine.check_due(true));
    EXPECT_FALSE(machine.waited(false, t0 + 6s));
}

// The page taking input again, or its process ending (the user's Reload, a crash), takes the
// question away; after an end the engine's view is watched afresh.
TEST(RecoveryMachine, ThePageAnsweringOrEndingTakesTheQuestionAway) {
    using Tick = Machine::Tick;
    const auto t0 = Clock::time_point{} + 1h;
    {
        Machine machine(short_timings());
        ASSERT_EQ(machine.unresponsive(), 300ms);
        ASSERT_TRUE(machine.check_due(true));
        EXPECT_TRUE(machine.responsive());
        EXPECT_FALSE(machine.asking());
        EXPECT_FALSE(machine.responsive()) << "nothing left to close";
        // A check that was due when the page answered again is off: a new one can start.
        ASSERT_EQ(machine.unresponsive(), 300ms);
        EXPECT_FALSE(machine.responsive());
        EXPECT_EQ(machine.unresponsive(), 300ms);
    }
    {
        Machine machine(short_timings());
        ASSERT_EQ(machine.ping_tick(true, t0), Tick::Ping);
        ASSERT_EQ(machine.ping_tick(true, t0 + 300ms), Tick::Ask);
        ASSERT_EQ(machine.unresponsive(), std::nullopt);
        machine.reload_chosen();
        EXPECT_FALSE(machine.asking());
        EXPECT_EQ(machine.terminated(kPage, t0 + 400ms).load, kPage);
        EXPECT_FALSE(machine.asking());
        // The question to the ended process ends with an error: nothing is shown to close.
        EXPECT_FALSE(machine.ping_answered());
        EXPECT_EQ(machine.ping_tick(true, t0 + 500ms), Tick::Ping);
    }
    {
        // A crash while the user is asked, from either source.
        Machine machine(short_timings());
        ASSERT_EQ(machine.unresponsive(), 300ms);
        ASSERT_TRUE(machine.check_due(true));
        machine.terminated(kPage, t0);
        EXPECT_FALSE(machine.asking());
        EXPECT_EQ(machine.unresponsive(), 300ms);
    }
}
