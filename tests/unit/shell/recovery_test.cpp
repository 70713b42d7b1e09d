#include <gio/gio.h>
#include <gtest/gtest.h>

#include "recovery/recovery.h"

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
