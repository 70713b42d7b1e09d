#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "vorda/base/rate_limit.h"
#include "vorda/shell/settings.h"

// How the window recovers from the faults of a long day: the site unreachable, the page's
// process gone, a certificate the app does not trust. The decisions here are plain functions of
// time and facts; the window carries them out.
namespace vorda::shell::recovery {

using Clock = std::chrono::steady_clock;

// Every time the recovery goes by, from the settings (test builds shorten them).
using Timings = RecoveryTimings;

// The wait before the next automatic try after `failures` failed tries in a row (1 or more):
// 1 s, doubling, at most 30 s (with the product's timings).
std::chrono::milliseconds retry_delay(unsigned failures, const Timings& timings = {});

// The bound on automatic reloads after the page's process ended.
inline base::RateLimit crash_bound(const Timings& timings = {}) {
    return base::RateLimit(timings.crash_reloads, timings.crash_window);
}

// Why a main-frame load of a site page failed, in plain words, when it is a fault of the way to
// the site (no network, unknown name, refused, reset, timed out); nullopt for failures that are
// not (cancelled, stopped by a policy decision, handed to a download).
// `domain` is the error's domain name (g_quark_to_string), `code` its code.
std::optional<std::string> unreachable_reason(std::string_view domain, int code);

// The certificate problems of a TLS failure (GTlsCertificateFlags bits), in plain words.
std::string insecure_reason(unsigned flags);

enum class ProblemKind { Unreachable, Insecure, Stopped };

struct ProblemPage {
    ProblemKind kind = ProblemKind::Unreachable;
    std::string site;    // the site's name as the user knows it
    std::string detail;  // what happened, in plain words
    std::string target;  // where the page's button goes
    std::optional<std::chrono::milliseconds> next_try;  // when the window tries again by itself
};

// The window's own page for a problem, from the embedded template.
std::string render(const ProblemPage& page);

// What the window does after an event, as the machine below decides it.
struct Step {
    enum class Retry { Keep, Cancel, Schedule };
    std::optional<ProblemPage> show;  // show the window's own page (the site's name is the window's)
    std::optional<std::string> load;  // load this address as the host's own load of the top document
    bool reload_view = false;         // reload what the view shows
    Retry retry = Retry::Keep;        // the timer of the next automatic try
    std::chrono::milliseconds retry_in{0};  // for Schedule
};

// The recovery of one window's page as a state machine: the window hands it the engine's and the
// desktop's events, with the time where it matters, and carries out the steps. Plain code: the
// unit tests drive it with an injected clock and timings.
class Machine {
public:
    explicit Machine(Timings timings = {}) : m_timings(timings), m_crashes(crash_bound(timings)) {}

    const Timings& timings() const { return m_timings; }
    bool showing_problem() const { return m_problem.has_value(); }

    // A load of a site page at `uri` failed on the way to the site, for `reason`.
    Step unreachable(const std::string& uri, const std::string& reason);
    // The site's certificate is not one the app trusts (`flags`: GTlsCertificateFlags bits).
    Step insecure(const std::string& uri, unsigned flags);
    // A document committed at `uri` (the window's own page commits as about:blank).
    Step committed(std::string_view uri);
    // The page's process ended while the view showed `shown`. The user is no longer asked about
    // it, and the engine's view is not checked back (a question in flight still ends by itself).
    Step terminated(std::string_view shown, Clock::time_point now);
    // The automatic try's time has come.
    Step retry_due();
    // F5, Ctrl+R or the problem page's button.
    Step reload_asked();
    // The window got or lost the focus; the desktop's network came back.
    Step focus_in();
    void focus_out() { m_away = true; }
    Step network_available();

    // Whether a question to the page sent at `sent` has gone unanswered too long.
    bool overdue(Clock::time_point sent, Clock::time_point now) const { return now - sent >= m_timings.hung_after; }

    // A page that stops answering. While its window is active and in sight (shown, not
    // minimized) the page is asked a trivial question every `ping_every`, one at a time; the engine also says when the page leaves the
    // user's input untaken. Either, unanswered for `hung_after`, gets the user asked: wait or
    // reload. The window runs the timers and the question and hands over what happens.
    enum class Tick {
        Rest,  // nothing in flight and nobody looking: stop ticking until the window is active
        Ping,  // ask the page now (counted as sent at this tick's time)
        Wait,  // the question to the page is in flight, not overdue yet or already asked about
        Ask,   // ask the user
    };
    // The ping timer's tick; `window_active`: the window is active and in sight.
    Tick ping_tick(bool window_active, Clock::time_point now);
    // The page's answer came, or the question to it ended otherwise (an error, a process gone).
    // True when the user's question is shown and goes.
    bool ping_answered();
    // The engine says the page does not take input: the window checks back after the returned
    // wait. Nothing when a check is already due or the user is already asked.
    std::optional<std::chrono::milliseconds> unresponsive();
    // The check's time has come: true when the user is asked (the page still takes no input).
    bool check_due(bool still_unresponsive);
    // The engine says the page takes input again: true when the user's question goes.
    bool responsive();
    // The user chose to wait: another `hung_after` without an answer asks again, counted from
    // `now` for the question in flight, or after the returned wait when the engine still says
    // the page takes no input and nothing is in flight.
    std::optional<std::chrono::milliseconds> waited(bool still_unresponsive, Clock::time_point now);
    // The user chose to reload: the window ends the page's process (a termination follows).
    void reload_chosen() { m_asking = false; }
    // Whether the user is being asked about the page.
    bool asking() const { return m_asking; }

private:
    Step show(ProblemPage page);
    Step try_again();

    Timings m_timings;
    base::RateLimit m_crashes;
    std::optional<ProblemPage> m_problem;  // the window's own page, while it is shown
    unsigned m_failures = 0;               // failed tries in a row of an unreachable site page
    bool m_away = false;                   // the window lost the focus since the last try

    std::optional<Clock::time_point> m_ping_sent;  // the question in flight to the page
    bool m_check_due = false;                      // the engine's view is checked back later
    bool m_asking = false;                         // the user is asked about the page
};

}  // namespace vorda::shell::recovery
