#include "vorda/opener/opener_plugin.h"

#include "vorda/opener/scope.h"
#include "vorda/opener/scripts.h"
#include "vorda/shell/app.h"

namespace vorda::opener {

namespace {

constexpr std::string_view kOpenUrl = "open_url";

}  // namespace

base::Result<void> OpenerPlugin::setup(shell::AppHandle& app) {
    // No scope block grants nothing: every call is refused by the scope check.
    const nlohmann::json* block = app.settings().access_table.service_scope(name());
    if (!block) return {};
    VORDA_TRY(m_scope, parse_scope(*block));
    return {};
}

std::optional<shell::CommandResult> OpenerPlugin::invoke(shell::AppHandle& app,
                                                         std::string_view command,
                                                         const shell::Json& args,
                                                         const shell::InvokeContext& context) {
    (void)app;
    (void)context;
    if (command != kOpenUrl) return std::nullopt;

    const shell::Args decoder(args, command);
    VORDA_TRY(const auto url, decoder.required_string("url"));
    VORDA_TRY(const auto with, decoder.optional_string("with"));

    // Runs on a worker thread, so the launchers' watch period never holds the window.
    VORDA_TRY_VOID(open_url_in_scope(m_scope, url, with));
    return shell::CommandResult(shell::Json(nullptr));
}

std::string_view OpenerPlugin::page_script() const {
    return m_options.link_interception == LinkInterception::On ? kLinkScript : std::string_view();
}

std::string_view OpenerPlugin::page_api_script() const {
    return kApiScript;
}

}  // namespace vorda::opener
