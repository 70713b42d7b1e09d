#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vorda/app/sign_in_rules.h"
#include "vorda/shell/app.h"
#include "vorda/url/url.h"

namespace vorda::app {

// The call of the sign-in exchange script (page/sign_in_exchange.js) that the main window's page
// runs, in the bridge world, to exchange the code for a session at the site.
std::string exchange_script(std::string_view code, std::string_view verifier, std::string_view next,
                            std::string_view site_origin);

// The site's origin as the engine serializes a document's origin.
std::string site_origin_of(const shell::Settings& settings);

// Intercepted navigation to the site's sign-in start: remembers a new verifier and the return
// path, and opens the site's desktop sign-in in the system browser.
void start_sign_in(shell::AppHandle& app, const url::Url& start);

// Listener of "deep-link://new-url": completes a pending sign-in from a vorda://auth link.
void handle_app_link(shell::AppHandle& app, const std::string& payload);

// Takes the pending sign-in and, for a well-formed code, has the window's page run the exchange.
void complete_sign_in(shell::AppHandle& app, const std::string& code, const std::shared_ptr<shell::Window>& window);

// Unminimizes, shows and focuses the window; each request is sent whatever became of the last.
void bring_forward(const std::shared_ptr<shell::Window>& window);
// The same, for the user's action that the desktop gave `activation_token` for ("" when none).
void bring_forward(const std::shared_ptr<shell::Window>& window, const std::string& activation_token);

}  // namespace vorda::app
