#include "vorda/app/early_start.h"

#include <algorithm>
#include <cstdlib>

#include "vorda/app/download_notes.h"
#include "vorda/app/focus_after_click.h"
#include "vorda/app/launches.h"
#include "vorda/app/login.h"
#include "vorda/app/navigation_rules.h"
#include "vorda/app/note_clicked.h"
#include "vorda/app/settings.h"
#include "vorda/base/i18n.h"
#include "vorda/app/sign_in.h"
#include "vorda/deep_link/plugin.h"
#include "vorda/deep_link/registration.h"
#include "vorda/machine/profiles.h"
#include "vorda/machine/sign_in_marks.h"
#include "vorda/notification/notification_plugin.h"
#include "vorda/opener/opener_plugin.h"
#include "vorda/single_instance/plugin.h"
#include "vorda/shell/app.h"
#include "vorda/url/url.h"

namespace vorda::app {

namespace {

// Hands web and mail addresses to the desktop, off the window's thread.
void open_outside(shell::AppHandle& app, const url::Url& url) {
    if (!opens_outside(url)) return;
    app.state<Launches>().open(url.href());
}

// The window's answers to navigations and new-window requests, with the budget of launches
// that no user gesture asked for. Used on the main thread only.
struct NavigationPolicy {
    url::Url site;
    base::RateLimit unasked_launches;
};

shell::NavigationDecision on_navigation(shell::AppHandle& app, NavigationPolicy& policy,
                                        const shell::NavigationRequest& request) {
    const auto url = url::parse(request.url);
    if (!url) return shell::NavigationDecision::Block;
    const NavigationSource source{request.main_frame, request.user_gesture, request.document_origin == policy.site.origin()};
    switch (decide_navigation(*url, policy.site, source)) {
        case NavigationVerdict::Allow:
            return shell::NavigationDecision::Allow;
        case NavigationVerdict::SignInStart:
            // Each start opens the browser and replaces the pending verifier: past the budget it
            // is dropped, and a sign-in in progress stays.
            if (policy.unasked_launches.take(base::RateLimit::Clock::now())) start_sign_in(app, *url);
            return shell::NavigationDecision::Block;
        case NavigationVerdict::Outside:
            open_outside(app, *url);
            return shell::NavigationDecision::Block;
        case NavigationVerdict::OutsideUnasked:
            if (policy.unasked_launches.take(base::RateLimit::Clock::now())) open_outside(app, *url);
            return shell::NavigationDecision::Block;
        case NavigationVerdict::Block:
            return shell::NavigationDecision::Block;
    }
    return shell::NavigationDecision::Block;
}

shell::NewWindowDecision on_new_window(shell::AppHandle& app, const shell::NewWindowRequest& request) {
    const auto url = url::parse(request.url);
    if (url && decide_new_window(*url, request.user_gesture) == NavigationVerdict::Outside) open_outside(app, *url);
    return shell::NewWindowDecision::Deny;
}

// Whether the options of a start (program path first) include `option`.
bool has_option(const std::vector<std::string>& argv, std::string_view option) {
    return argv.size() > 1 && std::find(argv.begin() + 1, argv.end(), option) != argv.end();
}

// A later start handed its arguments over: links go to the deep-link intake first, then the main
// window comes forward, unless that start was asked to stay in the background (a start at login
// while the app already runs) or to end the app (the launcher entry's Quit).
void on_second_start(shell::AppHandle& app, std::vector<std::string> argv, std::string cwd) {
    (void)cwd;
    if (has_option(argv, kQuitOption)) {
        app.exit(0);
        return;
    }
    // A removal of this profile, refused because it runs: it asks nothing of the window.
    if (has_option(argv, machine::kRemoveProfileOption)) return;
    if (auto* deep_link = app.plugin<deep_link::DeepLinkPlugin>()) deep_link->scan_arguments(argv);
    if (!has_option(argv, shell::kHiddenOption)) bring_forward(app.get_window("main"));
}

base::Result<void> setup(shell::AppHandle& app) {
    const shell::Settings& settings = app.settings();

    // The main window opens on the site's app page.
    const auto start = url::parse(settings.site_origin + "/app");
    if (!start) shell::fail_startup("Failed to setup app: the start address is not a URL");
    shell::WindowOptions options;
    options.label = "main";
    options.start_url = start->href();
    options.title = settings.title();
    options.init_scripts.push_back(page_script(settings));
    options.width = 1280;
    options.height = 820;
    options.min_width = 880;
    options.min_height = 560;
    options.start_in_background = has_option(app.env().args, shell::kHiddenOption);
    const auto site = url::parse(settings.site_origin);
    if (!site) shell::fail_startup("Failed to setup app: the site origin is not a URL");
    auto policy = std::make_shared<NavigationPolicy>(NavigationPolicy{*site, unasked_launch_budget()});
    // What the window and the services keep of the app holds it weakly: the app owns them.
    options.on_navigation = [weak = app.weak(), policy](const shell::NavigationRequest& request) {
        auto app = weak.lock();
        return app ? on_navigation(*app, *policy, request) : shell::NavigationDecision::Block;
    };
    options.on_new_window = [weak = app.weak()](const shell::NewWindowRequest& request) {
        auto app = weak.lock();
        return app ? on_new_window(*app, request) : shell::NewWindowDecision::Deny;
    };
    // "Open Link in Browser" is offered only on links the opener can open, and hands the link out
    // as a click on it does (a tel: link goes to the opener as the page bridge sends it there).
    options.offers_open_in_browser = [](const std::string& text) {
        const auto url = url::parse(text);
        return url && opens_from_link_menu(*url);
    };
    options.on_open_in_browser = [weak = app.weak()](const std::string& text) {
        auto app = weak.lock();
        const auto url = url::parse(text);
        if (app && url && opens_from_link_menu(*url)) app->state<Launches>().open(url->href());
    };
    // The site's top document may bring the window forward only in answer to a click on one of
    // the app's notifications (the engine lets its window.focus() through then, and on a user's
    // gesture inside the window, where it changes nothing).
    options.on_focus_request = [weak = app.weak(), origin = site->origin()](const std::string& document_origin) {
        auto app = weak.lock();
        if (!app || document_origin != origin) return;
        if (auto token = app->state<FocusAfterClick>().take(FocusAfterClick::Clock::now()))
            bring_forward(app->get_window("main"), *token);
    };
    VORDA_TRY_VOID(app.create_window(std::move(options)));

    // Downloads end with a notification; a click on a "Downloaded" one opens the file, clicks on
    // the page's own notifications come back to the page.
    auto downloads = std::make_shared<DownloadNotes>();
    announce_downloads(app, downloads);
    if (auto* notification = app.plugin<notification::NotificationPlugin>()) {
        notification->register_action_listener([weak = app.weak(), downloads](const shell::Json& event) {
            auto app = weak.lock();
            if (!app || open_clicked_download(*app, *downloads, event)) return;
            // The click opens the time in which the page's answer may bring the window forward;
            // it is open before the page hears of the click.
            if (clicked_note_id(event))
                app->state<FocusAfterClick>().clicked(event.value("activationToken", std::string()),
                                                      FocusAfterClick::Clock::now());
            note_clicked(*app, event);
        });
        // The site's service worker shows its notifications through the engine, which routes
        // their clicks to the worker itself; a click there opens the same time.
        notification->follow_engine_notifications(app, [weak = app.weak()](const std::string& token) {
            if (auto app = weak.lock()) app->state<FocusAfterClick>().clicked(token, FocusAfterClick::Clock::now());
        });
    }

    // The deep-link schemes, registered with the desktop at every start so that the desktop
    // entry always names this executable. The desktop's tools take from tens to hundreds of
    // milliseconds: they run on the launch queue while the page loads, ahead of any launch the
    // page asks for (the sign-in's included). A failure still ends the start, as from here.
    if (settings.services.contains("deep-link")) {
        auto* deep_link = app.plugin<deep_link::DeepLinkPlugin>();
        if (!deep_link) return base::make_error("the deep-link service is not registered");
        app.state<Launches>().run(
            [env = deep_link::DeepLinkPlugin::registration_env(app), schemes = deep_link->configured_schemes()] {
                for (const auto& scheme : schemes) {
                    if (auto registered = deep_link::register_scheme(scheme, env); !registered)
                        shell::fail_startup("Failed to setup app: " + registered.error());
                }
            });
    }

    // Sign-in links handed over by a second start finish the sign-in.
    app.listen_any("deep-link://new-url", [weak = app.weak()](const std::string& payload) {
        if (auto app = weak.lock()) handle_app_link(*app, payload);
    });
    return {};
}

}  // namespace

int run_with(const EarlyStart& early) {
    // Before any thread of the module's starts: its threads join the entry's record.
    base::share_own_threads(early.own_threads);
    base::remember_user_values(early.user_values);
    // The app's own words in the user's language (the toolkit sets the locale when it starts;
    // every text is looked up when it is shown).
    base::bind_translations(base::translations_folder());
    shell::AppBuilder builder;
    // The program entry may already have settled the single-instance step, before the engine
    // was loaded; the service then takes over that claim.
    single_instance::SingleInstancePlugin::AdoptClaimed adopt;
    if (early.state != EarlyStart::State::NotTried) {
        const bool owner = early.state == EarlyStart::State::Owner;
        adopt = [owner, install = early.set_second_start](single_instance::SecondStartCallback callback) {
            if (owner) install(std::move(callback));
        };
    }
    builder.plugin(std::make_unique<single_instance::SingleInstancePlugin>(on_second_start, std::move(adopt)));
    builder.plugin(std::make_unique<deep_link::DeepLinkPlugin>());
    builder.plugin(std::make_unique<notification::NotificationPlugin>());
    builder.plugin(std::make_unique<opener::OpenerPlugin>(opener::OpenerOptions{opener::LinkInterception::On}));
    builder.manage(std::make_shared<Login>());
    auto launches = std::make_shared<Launches>();
    builder.manage(launches);
    builder.manage(std::make_shared<FocusAfterClick>());
    builder.setup(setup);
    builder.sandbox_probe(early.sandbox_probe);
    builder.color_scheme_question(early.color_scheme);
    shell::Settings settings = build_settings();
    settings.profile = early.profile;
    auto built = builder.build(std::move(settings));
    if (!built) shell::fail_startup(built.error());
    std::optional<shell::AppHandle> app(std::move(built.value()));
    int status = shell::run_event_loop(*app);
    // A sign-in still pending ends with the process that holds its verifier.
    machine::clear_sign_in_mark(app->settings().app_id, app->settings().profile);
    // Launches asked for before the window closed still happen, and none is left running into
    // the process's exit.
    launches->finish();
    // The shell has shut down: with the last handle the app goes. Anything still holding it is
    // a fault, and so is a thread of ours still running; the program entry checks the threads
    // once its own have ended too.
    const shell::WeakAppHandle gone = app->weak();
    app.reset();
    if (gone.lock()) {
        std::fputs("vorda: the app outlived its shutdown\n", stderr);
        status = kShutdownFault;
    }
    return status;
}

}  // namespace vorda::app
