#include "recovery/recovery_rules.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "vorda/base/i18n.h"
#include "vorda/base/text.h"

namespace vorda::shell::pages {
extern const std::string_view kProblem;
}

namespace vorda::shell::recovery {

std::chrono::milliseconds retry_delay(unsigned failures, const Timings& timings) {
    // Past 2^20 times the first wait, any cap is reached: the doubling stops before it overflows.
    const unsigned doublings = failures > 0 ? std::min(failures - 1, 20u) : 0u;
    const auto delay = timings.first_retry * (int64_t{1} << doublings);
    return std::min<std::chrono::milliseconds>(delay, timings.longest_retry);
}

std::optional<std::string> unreachable_reason(std::string_view domain, int code) {
    if (domain == "g-resolver-error-quark") return base::tr("The site's address could not be found. Check the network connection.");
    if (domain == "g-io-error-quark") {
        switch (code) {
            case G_IO_ERROR_CANCELLED:
                return std::nullopt;
            case G_IO_ERROR_CONNECTION_REFUSED:
                return base::tr("The site refused the connection. It may be down for a moment.");
            case G_IO_ERROR_TIMED_OUT:
                return base::tr("The site took too long to answer.");
            case G_IO_ERROR_CONNECTION_CLOSED:
                return base::tr("The connection to the site was broken.");
            case G_IO_ERROR_NETWORK_UNREACHABLE:
            case G_IO_ERROR_HOST_UNREACHABLE:
                return base::tr("There is no network connection.");
            default:
                return base::tr("The site could not be reached. Check the network connection.");
        }
    }
    // The engine's own network errors: 399 "failed" and 300 "transport" are the way to the site;
    // 302 is a cancelled load, the others are not about reaching it.
    if (domain == "WebKitNetworkError" && (code == 399 || code == 300))
        return base::tr("The site could not be reached. Check the network connection.");
    // A secure connection broken off on the way (a reset or a close during the handshake, what
    // is not TLS at all, say a middlebox answering in plain text): the way to the site failed.
    // Certificate problems are not among these: they have a page of their own and no retry.
    if (domain == "g-tls-error-quark") {
        switch (code) {
            case G_TLS_ERROR_MISC:
            case G_TLS_ERROR_NOT_TLS:
            case G_TLS_ERROR_HANDSHAKE:
            case G_TLS_ERROR_EOF:
                return base::tr("The secure connection to the site was broken off.");
            default:
                return std::nullopt;
        }
    }
    if (domain == "soup-session-error-quark") return base::tr("The site's answer could not be read.");
    return std::nullopt;
}

std::string insecure_reason(unsigned flags) {
    struct Reason {
        unsigned flag;
        const char* text;
    };
    static constexpr Reason kReasons[] = {
        {G_TLS_CERTIFICATE_UNKNOWN_CA, N_("its certificate is not signed by an authority this computer trusts")},
        {G_TLS_CERTIFICATE_BAD_IDENTITY, N_("its certificate belongs to another site")},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED, N_("its certificate is not valid yet")},
        {G_TLS_CERTIFICATE_EXPIRED, N_("its certificate has expired")},
        {G_TLS_CERTIFICATE_REVOKED, N_("its certificate has been revoked")},
        {G_TLS_CERTIFICATE_INSECURE, N_("its certificate uses an insecure algorithm")},
        {G_TLS_CERTIFICATE_GENERIC_ERROR, N_("its certificate could not be checked")},
    };
    std::string reasons;
    for (const auto& reason : kReasons) {
        if (!(flags & reason.flag)) continue;
        if (!reasons.empty()) reasons += "; ";
        reasons += base::tr(reason.text);
    }
    if (reasons.empty()) return base::tr("The site could not prove who it is.");
    // Translators: %s is one or more reasons, such as "its certificate has expired".
    return base::fill(base::tr("The site could not prove who it is: %s."), {reasons});
}

namespace {

std::string html_escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// A JSON string literal that can also stand inside an inline script.
std::string script_string(std::string_view text) {
    return base::replace_all(base::json_string_literal(text), "</", "<\\/");
}

struct Words {
    const char* kind;
    const char* title;
    const char* heading;
    const char* button;
};

Words words_for(ProblemKind kind) {
    switch (kind) {
        case ProblemKind::Unreachable:
            return {"unreachable", base::tr("Cannot reach the site"), base::tr("Cannot reach the site"), base::tr("Try again")};
        case ProblemKind::Insecure:
            return {"insecure", base::tr("Connection not secure"), base::tr("The connection is not secure"),
                    base::tr("Try again")};
        case ProblemKind::Stopped:
            return {"stopped", base::tr("This page stopped"), base::tr("This page stopped"), base::tr("Reload")};
    }
    return {"", "", "", ""};
}

}  // namespace

std::string render(const ProblemPage& page) {
    const Words words = words_for(page.kind);
    std::string text = page.kind == ProblemKind::Stopped
                           ? base::tr("The page stopped several times in a short while, so it is not reloaded by itself.")
                           : "";
    std::string html(pages::kProblem);
    const long seconds =
        page.next_try ? static_cast<long>((page.next_try->count() + 999) / 1000) : -1;
    html = base::replace_all(std::move(html), "__KIND__", words.kind);
    html = base::replace_all(std::move(html), "__TITLE__", html_escape(words.title));
    html = base::replace_all(std::move(html), "__HEADING__", html_escape(words.heading));
    html = base::replace_all(std::move(html), "__SITE__", html_escape(page.site));
    html = base::replace_all(std::move(html), "__TEXT__", html_escape(page.kind == ProblemKind::Stopped ? text : page.detail));
    html = base::replace_all(std::move(html), "__DETAIL__",
                             html_escape(page.kind == ProblemKind::Stopped ? page.detail : std::string()));
    html = base::replace_all(std::move(html), "__BUTTON__", html_escape(words.button));
    html = base::replace_all(std::move(html), "__SECONDS__", std::to_string(seconds));
    html = base::replace_all(std::move(html), "__TARGET__", script_string(page.target));
    html = base::replace_all(std::move(html), "__LANG__", html_escape(base::text_language()));
    // Translators: counted down each second while the window waits to load the site again.
    html = base::replace_all(std::move(html), "__TRYING_IN__", script_string(base::tr("Trying again in %s s")));
    html = base::replace_all(std::move(html), "__TRYING_NOW__", script_string(base::tr("Trying again…")));
    return html;
}

// ---- Machine ----------------------------------------------------------------------------------

Step Machine::show(ProblemPage page) {
    Step step;
    m_problem = page;
    step.show = std::move(page);
    return step;
}

Step Machine::unreachable(const std::string& uri, const std::string& reason) {
    ++m_failures;
    ProblemPage page;
    page.kind = ProblemKind::Unreachable;
    page.detail = reason;
    page.target = uri;
    page.next_try = retry_delay(m_failures, m_timings);
    Step step = show(std::move(page));
    step.retry = Step::Retry::Schedule;
    step.retry_in = *step.show->next_try;
    return step;
}

Step Machine::insecure(const std::string& uri, unsigned flags) {
    // Never a way past: the page says why, and its button only tries the same address again.
    ProblemPage page;
    page.kind = ProblemKind::Insecure;
    page.detail = insecure_reason(flags);
    page.target = uri;
    Step step = show(std::move(page));
    step.retry = Step::Retry::Cancel;
    return step;
}

Step Machine::committed(std::string_view uri) {
    // The window's own page commits as about:blank; anything else is a page again.
    if (m_problem && uri == "about:blank") return {};
    m_problem.reset();
    m_failures = 0;
    Step step;
    step.retry = Step::Retry::Cancel;
    return step;
}

Step Machine::terminated(std::string_view shown, Clock::time_point now) {
    m_asking = false;
    m_check_due = false;
    const std::string target = m_problem ? m_problem->target : std::string(shown);
    if (target.empty()) return {};
    Step step;
    if (m_crashes.take(now)) {
        step.load = target;
    } else {
        ProblemPage page;
        page.kind = ProblemKind::Stopped;
        page.detail = base::tr("Reload it when you are ready.");
        page.target = target;
        step = show(std::move(page));
    }
    step.retry = Step::Retry::Cancel;
    return step;
}

Step Machine::try_again() {
    if (!m_problem || m_problem->kind != ProblemKind::Unreachable) return {};
    m_away = false;
    Step step;
    step.load = m_problem->target;
    step.retry = Step::Retry::Cancel;
    return step;
}

Step Machine::retry_due() { return try_again(); }

Step Machine::reload_asked() {
    Step step;
    if (!m_problem) {
        step.reload_view = true;
        return step;
    }
    step.retry = Step::Retry::Cancel;
    if (!m_problem->target.empty()) step.load = m_problem->target;
    return step;
}

Step Machine::focus_in() {
    const bool away = std::exchange(m_away, false);
    return away ? try_again() : Step{};
}

Step Machine::network_available() { return try_again(); }

Machine::Tick Machine::ping_tick(bool window_active, Clock::time_point now) {
    if (!m_ping_sent) {
        if (!window_active) return Tick::Rest;
        m_ping_sent = now;
        return Tick::Ping;
    }
    if (m_asking || !overdue(*m_ping_sent, now)) return Tick::Wait;
    m_asking = true;
    return Tick::Ask;
}

bool Machine::ping_answered() {
    m_ping_sent.reset();
    return std::exchange(m_asking, false);
}

std::optional<std::chrono::milliseconds> Machine::unresponsive() {
    if (m_check_due || m_asking) return std::nullopt;
    m_check_due = true;
    return m_timings.hung_after;
}

bool Machine::check_due(bool still_unresponsive) {
    m_check_due = false;
    if (!still_unresponsive || m_asking) return false;
    m_asking = true;
    return true;
}

bool Machine::responsive() {
    m_check_due = false;
    return std::exchange(m_asking, false);
}

std::optional<std::chrono::milliseconds> Machine::waited(bool still_unresponsive,
                                                         Clock::time_point now) {
    m_asking = false;
    if (m_ping_sent) {
        m_ping_sent = now;
        return std::nullopt;
    }
    return still_unresponsive ? unresponsive() : std::nullopt;
}

}  // namespace vorda::shell::recovery
