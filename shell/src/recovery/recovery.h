#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "vorda/base/rate_limit.h"

// How the window recovers from the faults of a long day: the site unreachable, the page's
// process gone, a certificate the app does not trust. The decisions here are plain functions of
// time and facts; the window carries them out.
namespace vorda::shell::recovery {

using Clock = std::chrono::steady_clock;

// The wait before the next automatic try after `failures` failed tries in a row (1 or more):
// 1 s, doubling, at most 30 s.
std::chrono::milliseconds retry_delay(unsigned failures);

// Automatic reloads after the page's process ended: 3 in any 60 s; past that the window stops
// and asks the user.
inline base::RateLimit crash_bound() { return base::RateLimit(3, std::chrono::seconds(60)); }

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

}  // namespace vorda::shell::recovery
