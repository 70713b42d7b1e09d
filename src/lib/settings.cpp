#include "vorda/app/settings.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>

#include "vorda/app/build_values.h"
#include "vorda/base/text.h"
#include "vorda/shell/app.h"

namespace vorda::app {

namespace embedded {
extern const std::string_view kFallbackIndex;
extern const std::string_view kWindowIcon;
extern const std::string_view kPageScript;
}  // namespace embedded

namespace {

// The end-to-end test builds' recovery: an unreachable page is tried again within a second, so
// that the outage cases do not wait out the product's back-off. The hung-page question keeps the
// product's 10 s unless a case sets VORDA_TEST_HUNG_AFTER_MS (read by these builds only): every
// case's page is pinged, and with many cases at once on a busy machine a page can be slow for a
// few seconds without being stuck, when a question would take the keys a case types. The crash
// bound keeps the product's three reloads in a minute: its case kills the page four times within
// a couple of seconds and never waits for the minute to pass, so a shorter window would save
// nothing and only let a slow run cross it.
shell::RecoveryTimings test_recovery_timings(const char* hung_after_ms) {
    shell::RecoveryTimings timings;
    timings.first_retry = std::chrono::milliseconds(200);
    timings.longest_retry = std::chrono::milliseconds(1000);
    const auto hung_after = base::whole_number(hung_after_ms ? hung_after_ms : "");
    if (hung_after && *hung_after >= 500 && *hung_after <= 60000) {
        timings.hung_after = std::chrono::milliseconds(*hung_after);
        // Pinged often enough that the question comes within a sixth of the time after it.
        timings.ping_every = std::chrono::milliseconds(std::max<uint64_t>(100, *hung_after / 6));
    }
    return timings;
}

}  // namespace

shell::Settings build_settings() {
    const BuildValues values = build_values();
    shell::Settings settings;
    settings.product_name = values.product_name;
    settings.version = values.version;
    const auto version = shell::SemanticVersion::parse(settings.version);
    if (!version) shell::fail_startup("error while running " + values.product_name + ": the version is not a semantic version");
    settings.semantic_version = *version;
    settings.package = {settings.product_name, settings.version, values.package_name,
                        values.product_name + " desktop app: a native shell around " + values.site_origin, ""};
    settings.app_id = values.app_id;
    settings.site_origin = values.site_origin;
    settings.site_host = values.site_host;
    settings.services["deep-link"] = {{"desktop", {{"schemes", {values.deep_link_scheme}}}}};
    settings.dev_trusted_cert = values.dev_trusted_cert;
    settings.mock_capture_devices = values.mock_capture_devices;
    if (values.test_timings) settings.recovery_timings = test_recovery_timings(g_getenv("VORDA_TEST_HUNG_AFTER_MS"));
    settings.window_icon = {32, 32, embedded::kWindowIcon};
    settings.assets = {{"/index.html", embedded::kFallbackIndex}};
    auto table = build_access_table();
    if (!table) shell::fail_startup("error while running " + values.product_name + ": " + table.error());
    settings.access_table = std::move(table.value());
    return settings;
}

std::string page_script(const shell::Settings& settings) {
    std::string script = base::replace_all(std::string(embedded::kPageScript), "__PLATFORM__", "linux");
    return base::replace_all(std::move(script), "__VERSION__", settings.version);
}

}  // namespace vorda::app
