#include "vorda/app/settings.h"

#include "vorda/app/build_values.h"
#include "vorda/base/text.h"
#include "vorda/shell/app.h"

namespace vorda::app {

namespace embedded {
extern const std::string_view kFallbackIndex;
extern const std::string_view kWindowIcon;
extern const std::string_view kPageScript;
}  // namespace embedded

shell::Settings build_settings() {
    const BuildValues values = build_values();
    shell::Settings settings;
    settings.product_name = "VORDA";
    settings.version = "0.1.3";
    const auto version = shell::SemanticVersion::parse(settings.version);
    if (!version) shell::fail_startup("error while running VORDA: the version is not a semantic version");
    settings.semantic_version = *version;
    settings.package = {settings.product_name, settings.version, "vorda-desktop",
                        "VORDA desktop app: a native shell around " + values.site_origin, ""};
    settings.app_id = values.app_id;
    settings.site_origin = values.site_origin;
    settings.site_host = values.site_host;
    settings.deep_link_schemes = std::vector<std::string>{"vorda"};
    settings.dev_trusted_cert = values.dev_trusted_cert;
    settings.window_icon = {32, 32, embedded::kWindowIcon};
    settings.assets = {{"/index.html", embedded::kFallbackIndex}};
    settings.access_table = build_access_table();
    return settings;
}

std::string page_script(const shell::Settings& settings) {
    std::string script = base::replace_all(std::string(embedded::kPageScript), "__PLATFORM__", "linux");
    return base::replace_all(std::move(script), "__VERSION__", settings.version);
}

}  // namespace vorda::app
