#pragma once

#include "vorda/opener/scope.h"
#include "vorda/shell/plugin.h"

namespace vorda::opener {

enum class LinkInterception { On, Off };

struct OpenerOptions {
    // Place the link script (outward links, links asking for a new browsing context, window.open)
    // into every page.
    LinkInterception link_interception = LinkInterception::On;
};

// "plugin:opener|…": open_url under the opener's URL scope, and the link script.
class OpenerPlugin : public shell::Plugin {
public:
    explicit OpenerPlugin(OpenerOptions options = {}) : m_options(options) {}

    std::string_view name() const override { return "opener"; }
    // Reads the opener's URL scope from the access table.
    base::Result<void> setup(shell::AppHandle& app) override;
    std::optional<shell::CommandResult> invoke(shell::AppHandle& app, std::string_view command,
                                               const shell::Json& args,
                                               const shell::InvokeContext& context) override;
    std::string_view page_script() const override;
    std::string_view page_api_script() const override;

private:
    OpenerOptions m_options;
    Scope m_scope;  // set by setup(), read-only afterwards (commands run on worker threads)
};

}  // namespace vorda::opener
