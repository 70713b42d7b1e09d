#include "engine/web_context.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/spelling_rules.h"
#include "vorda/base/glib_ptr.h"
#include "vorda/base/main_thread.h"
#include "vorda/base/process.h"
#include "vorda/machine/folders.h"
#include "vorda/shell/access_table.h"

namespace vorda::shell {

base::Result<base::GObjectPtr<GTlsCertificate>> certificate_from_pem(const std::string& pem) {
    base::GErrorOut error;
    auto cert = base::GObjectPtr<GTlsCertificate>::adopt(
        g_tls_certificate_new_from_pem(pem.data(), static_cast<gssize>(pem.size()), error.out()));
    if (!cert) return base::make_error(error.message());
    return cert;
}

std::string dev_certificate_notice(const std::string& host) {
    return "vorda: development build: trusting a development certificate for " + host;
}

namespace {

// The folder holds the site's session cookies in plain text: readable by this user only. False
// when it cannot be made or is not a folder (the engine then keeps its data where it would by
// default); a folder of another user ends the start.
bool prepare_private_folder(const std::string& folder, const std::string& product) {
    const auto slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        const std::string parent = folder.substr(0, slash);
        if (g_mkdir_with_parents(parent.c_str(), 0755) != 0) return false;
    }
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    const machine::DataFolderFacts facts = machine::folder_facts(folder);
    switch (machine::decide_data_folder(facts, getuid())) {
        case machine::DataFolderVerdict::Use:
            return true;
        case machine::DataFolderVerdict::UseAfterTighten:
            chmod(folder.c_str(), 0700);
            return true;
        case machine::DataFolderVerdict::OtherOwner:
            base::abort_with(machine::other_owner_message(product, folder, facts.owner));
        case machine::DataFolderVerdict::NotAFolder:
            return false;
    }
    return false;
}

// The app's own pages, served under its scheme from the lookup it was given.
struct AssetServer {
    std::function<std::optional<std::string>(std::string_view)> lookup;

    void serve(WebKitURISchemeRequest* request) const {
        base::assert_main_thread();
        const char* path = webkit_uri_scheme_request_get_path(request);
        const auto page = lookup(path && *path ? path : "/");
        if (!page) {
            base::GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found"));
            webkit_uri_scheme_request_finish_error(request, error.get());
            return;
        }
        const auto bytes = base::GBytesPtr::adopt(g_bytes_new(page->data(), page->size()));
        const auto stream = base::GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
        webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(page->size()), "text/html");
    }
};

// Gives the site's origin, and only it, the engine's notification permission in each new web
// process.
struct NotificationOrigin {
    std::string origin;

    void initialize(WebKitWebContext* context) const {
        WebKitSecurityOrigin* security_origin = webkit_security_origin_new_for_uri(origin.c_str());
        GList* allowed = g_list_append(nullptr, security_origin);
        webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
        g_list_free(allowed);
        webkit_security_origin_unref(security_origin);
    }
};

#ifndef VORDA_REQUIRE_SANDBOX
#define VORDA_REQUIRE_SANDBOX 0
#endif

// The web content process runs the site's script: it goes into the engine's sandbox, which
// shows it the system's libraries and data and, of the home folder, only what is bound below
// and what the engine binds itself (its media key and media cache folders). The rest of the web
// data folder (cookies, storage, caches) is used by the engine's network process, outside the
// sandbox, and stays hidden from page script. Must run before the first web process starts.
void apply_sandbox(const EngineConfig& config, WebKitWebContext* context) {
    const machine::SandboxDecision decision = config.sandbox_decision();
    if (decision.verdict != machine::SandboxDecision::Verdict::Enable) {
        if (VORDA_REQUIRE_SANDBOX) base::abort_with(machine::sandbox_required_message(config.product_name, decision.reason));
        std::fprintf(stderr, "%s\n", machine::sandbox_off_notice(config.product_name, decision.reason).c_str());
        std::fflush(stderr);
        return;
    }
    switch (machine::decide_root(geteuid() == 0, VORDA_REQUIRE_SANDBOX)) {
        case machine::RootVerdict::Fine:
            break;
        case machine::RootVerdict::Warn:
            std::fprintf(stderr, "%s\n", machine::root_notice(config.product_name).c_str());
            std::fflush(stderr);
            break;
        case machine::RootVerdict::Refuse:
            base::abort_with(machine::root_refusal(config.product_name));
    }
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    // A file the user picks for a page is most often a download; read-only, so page script
    // cannot plant files there.
    const auto downloads =
        machine::existing_downloads_folder(g_get_home_dir(), g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD));
    if (downloads) webkit_web_context_add_path_to_sandbox(context, downloads->c_str(), TRUE);
}

}  // namespace

void name_the_app(const std::string& app_id, const std::string& product_name) {
    base::assert_main_thread();
    // GLib allows the application name to be set once; the first engine of the process names it.
    static std::once_flag named;
    std::call_once(named, [&] {
        // The engine hands both to its web processes. The name is what a desktop's media controls
        // show for a page's player; the id names that player on the bus and the web process
        // towards the desktop portal. The program's name stays as it is: the toolkit derives the
        // window's class (X11) and application id (Wayland) from it, which the launcher entry's
        // StartupWMClass matches.
        g_set_application_name(product_name.c_str());
        if (g_application_get_default() || !g_application_id_is_valid(app_id.c_str())) return;
        // Never registered on the bus (the single-instance service owns the app's name there):
        // it only carries the id. The default keeps no reference of its own, so this one is held
        // for the life of the process.
        GApplication* app = g_application_new(app_id.c_str(), G_APPLICATION_NON_UNIQUE);
        g_application_set_default(app);
    });
}

void start_spell_checking(WebKitWebContext* context) {
    base::assert_main_thread();
    // Text fields are checked in the user's languages, with the system's dictionaries; the
    // engine's context menu offers the corrections.
    const auto languages = spelling_languages(
        {g_getenv("LANGUAGE"), g_getenv("LC_ALL"), g_getenv("LC_MESSAGES"), g_getenv("LANG")});
    std::vector<const gchar*> names;
    for (const auto& language : languages) names.push_back(language.c_str());
    names.push_back(nullptr);
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    webkit_web_context_set_spell_checking_languages(context, names.data());
}

base::GObjectPtr<WebKitWebContext> make_web_context(const EngineConfig& config) {
    base::assert_main_thread();
    name_the_app(config.app_id, config.product_name);
    base::GObjectPtr<WebKitWebContext> owned;
    const auto folder = machine::web_data_folder(config.app_id, g_getenv("XDG_DATA_HOME"), g_get_home_dir());
    if (folder && prepare_private_folder(*folder, config.product_name)) {
        auto manager = base::GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
            "base-data-directory", folder->c_str(), "base-cache-directory", folder->c_str(), nullptr));
        owned = base::GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
        const std::string cookies = *folder + "/cookies";
        webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                                     cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
    } else {
        // No home folder: the engine keeps its data where it would by default.
        owned = base::GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
    }
    WebKitWebContext* context = owned.get();
    // The engine's own cache folder (the program entry points XDG_CACHE_HOME at one of the app's
    // own), made private before the engine opens it to the web process.
    g_mkdir_with_parents(g_get_user_cache_dir(), 0700);
    apply_sandbox(config, context);
    // The site's name is looked up by the network process while the web process is still
    // starting (in the sandbox, the slower part), not after it asks for the first page.
    if (!config.site_host.empty()) webkit_web_context_prefetch_dns(context, config.site_host.c_str());

    // The scheme's handler keeps its own copy of the lookup, released with the context.
    webkit_web_context_register_uri_scheme(context, kAssetScheme, base::member_callback<&AssetServer::serve>(),
                                           new AssetServer{config.asset}, base::delete_data<AssetServer>);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);

    // The site's notifications are the desktop's to allow, as the page's own class answers: its
    // origin, and only it, holds the engine's permission from the first web process on, so that
    // its service worker may show notifications and the permission queries agree. Every other
    // origin (a frame, another port of the host) is asked and refused (the permission requests).
    if (!config.site_origin.empty()) {
        auto origin = std::make_unique<NotificationOrigin>(NotificationOrigin{config.site_origin});
        base::connect_owned<&NotificationOrigin::initialize>(context, "initialize-notification-permissions",
                                                             std::move(origin));
    }

    // The certificate's bytes are part of the program: nothing on disk can add to what is trusted.
    if (!config.dev_trusted_cert.empty()) {
        auto cert = certificate_from_pem(config.dev_trusted_cert);
        if (!cert) {
            base::abort_with("error while running " + config.product_name +
                         ": the development certificate built into this program does not parse: " + cert.error());
        }
        webkit_web_context_allow_tls_certificate_for_host(context, cert->get(), config.site_host.c_str());
        std::fprintf(stderr, "%s\n", dev_certificate_notice(config.site_host).c_str());
        std::fflush(stderr);
    }
    return owned;
}

WebKitWebContext* Engine::context() {
    base::assert_main_thread();
    if (!m_context) m_context = make_web_context(m_config);
    return m_context.get();
}

void Engine::start_spell_checking() {
    base::assert_main_thread();
    if (m_spell_checking || !m_context) return;
    m_spell_checking = true;
    shell::start_spell_checking(m_context.get());
}

void Engine::page_loaded() {
    base::assert_main_thread();
    if (!m_media_plugins) {
        // The engine's cache folder: the program entry points XDG_CACHE_HOME at it.
        m_media_plugins =
            std::make_unique<MediaPluginList>(g_get_user_cache_dir(), helper_beside_module(VORDA_MEDIA_PLUGINS_HELPER));
    }
    m_media_plugins->prepare();
}

}  // namespace vorda::shell
