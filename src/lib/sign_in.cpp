#include "vorda/app/sign_in.h"

#include "vorda/app/build_values.h"
#include "vorda/app/launches.h"
#include "vorda/app/login.h"
#include "vorda/base/crypto.h"
#include "vorda/machine/sign_in_marks.h"
#include "vorda/shell/page_call.h"

namespace vorda::app {

namespace embedded {
extern const std::string_view kExchangeScript;
}  // namespace embedded

std::string exchange_script(std::string_view code, std::string_view verifier, std::string_view next,
                            std::string_view site_origin) {
    // The exchange goes to the site's own address, never one relative to whatever page is shown.
    return shell::page_call(embedded::kExchangeScript, {{"url", std::string(site_origin) + "/auth/desktop/exchange"},
                                                        {"code", code},
                                                        {"verifier", verifier},
                                                        {"next", next}});
}

void start_sign_in(shell::AppHandle& app, const url::Url& start) {
    const shell::Settings& settings = app.settings();
    std::string next = return_path(start, settings.site_origin);
    auto random = base::os_random_bytes(32);
    if (!random) shell::fail_startup("OS randomness: " + random.error());
    std::string verifier = base::base64url_nopad(random.value());
    const std::string challenge = challenge_for(verifier);
    app.state<Login>().replace(PendingSignIn{std::move(verifier), std::move(next)});
    // The return link names no profile: the mark (no secret in it) tells a later start which
    // profile waits for one. The verifier stays in this process.
    machine::mark_sign_in_pending(settings.app_id, settings.profile);
    app.state<Launches>().open(settings.site_origin + "/auth/desktop/start?challenge=" + challenge);
}

void bring_forward(const std::shared_ptr<shell::Window>& window) {
    if (!window) return;
    window->unminimize();
    window->show();
    window->set_focus();
}

void bring_forward(const std::shared_ptr<shell::Window>& window, const std::string& activation_token) {
    if (window) window->bring_forward(activation_token);
}

void handle_app_link(shell::AppHandle& app, const std::string& payload) {
    const auto json = shell::Json::parse(payload, nullptr, false);
    if (!json.is_array()) return;
    std::vector<url::Url> urls;
    for (const auto& element : json) {
        if (!element.is_string()) return;
        auto parsed = url::parse(element.get<std::string>());
        if (!parsed) return;
        urls.push_back(std::move(*parsed));
    }
    // Sign-in returns to <scheme>://auth?code=...
    const std::string scheme = build_values().deep_link_scheme;
    for (const auto& link : urls) {
        if (link.scheme() != scheme || !link.has_host() || link.hostname() != "auth") continue;
        auto window = app.get_window("main");
        if (!window || !window->has_webview()) continue;
        bring_forward(window);
        const auto code = first_query_value(link, "code");
        if (!code) continue;
        complete_sign_in(app, *code, window);
    }
}

void complete_sign_in(shell::AppHandle& app, const std::string& code, const std::shared_ptr<shell::Window>& window) {
    auto pending = app.state<Login>().take();
    if (!pending) return;
    machine::clear_sign_in_mark(app.settings().app_id, app.settings().profile);
    if (!valid_code(code)) return;
    if (!window) return;
    // The exchange runs in the bridge world, and only in a document of exactly the
    // site's origin: anywhere else the code is dropped with the pending sign-in, never handed to
    // a page that is not the site.
    const std::string origin = site_origin_of(app.settings());
    window->evaluate_script_for_origin(exchange_script(code, pending->verifier, pending->next, origin), origin);
}

std::string site_origin_of(const shell::Settings& settings) {
    const auto site = url::parse(settings.site_origin);
    return site ? site->origin() : settings.site_origin;
}

}  // namespace vorda::app
