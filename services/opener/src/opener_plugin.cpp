#include "vorda/opener/opener_plugin.h"

#include "vorda/opener/scope.h"
#include "vorda/opener/scripts.h"
#include "vorda/shell/app.h"

namespace vorda::opener {

namespace {

constexpr std::string_view kOpenUrl = "open_url";

const shell::Scope& url_scope(const shell::AppHandle& app) {
    static const shell::Scope kNothingAllowed;
    const auto& scopes = app.settings().access_table.service_scopes;
    const auto it = scopes.find(std::string_view("opener"));
    return it == scopes.end() ? kNothingAllowed : it->second;
}

}  // namespace

std::optional<shell::CommandResult> OpenerPlugin::invoke(shell::AppHandle& app,
                                                         std::string_view command,
                                                         const shell::Json& args,
                                                         const shell::InvokeContext& context) {
    (void)context;
    if (command != kOpenUrl) return std::nullopt;

    const shell::Args decoder(args, command);
    auto url = decoder.required_string("url");
    if (!url) return shell::CommandResult(base::make_error(url.error()));
    auto with = decoder.optional_string("with");
    if (!with) return shell::CommandResult(base::make_error(with.error()));

    // Runs on a worker thread, so the launchers' watch period never holds the window.
    auto opened = open_url_in_scope(url_scope(app), *url, *with);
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
