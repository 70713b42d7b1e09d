/*
 * Ties the opener service to the shell. Setup parses the access table's block into m_scope, and
 * invoke decodes a page's arguments and passes them with that scope to open_url_in_scope, which
 * checks before it launches. A block that does not parse fails setup. The page scripts are handed
 * over as text, the link script depending on m_options.
 */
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
    auto scope = parse_scope(*block);
    if (!scope) return base::make_error(scope.error());
    m_scope = std::move(scope.value());
    return {};
}

std::optional<shell::CommandResult> OpenerPlugin::invoke(shell::AppHandle& app,
                                                         std::string_view command,
                                                         const shell::Json& args,
                                                         const shell::InvokeContext& context) {
    (void)app;
    (void)context;
    // nullopt means the command is not this service's; a known command that fails returns a
    // CommandResult holding the error instead.
    if (command != kOpenUrl) return std::nullopt;

    const shell::Args decoder(args, command);
    auto url = decoder.required_string("url");
    if (!url) return shell::CommandResult(base::make_error(url.error()));
    // Two layers: the result reports a decoding error, and the optional inside it, passed on as
    // *with, tells whether the call named a program.
    auto with = decoder.optional_string("with");
    if (!with) return shell::CommandResult(base::make_error(with.error()));

    // Runs on a worker thread, so the launchers' watch period never holds the window.
    auto opened = open_url_in_scope(m_scope, *url, *with);
    if (!opened) return shell::CommandResult(base::make_error(opened.error()));
    return shell::CommandResult(shell::Json(nullptr));
}

std::string_view OpenerPlugin::page_script() const {
    return m_options.link_interception == LinkInterception::On ? kLinkScript : std::string_view();
}

std::string_view OpenerPlugin::page_api_script() const {
    return kApiScript;
}

}  // namespace vorda::opener
