/*
 * Sets up the web context, with its data, cache and cookies in one folder named after the
 * application. The path comes from the environment, and the folder must be made private before the
 * engine is pointed at it. The context then gets the asset scheme, answered from the settings in
 * the core, and an optional certificate exception. Without a usable folder the context is made
 * with the engine's defaults.
 */
#include "web_data.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "app_core.h"
#include "vorda/base/glib_ptr.h"

namespace vorda::shell {

std::optional<std::string> web_data_folder(const std::string& app_id, const char* xdg_data_home, const char* home) {
    std::string data_home;
    // A relative XDG_DATA_HOME is ignored, as if unset. For app_id "app", "/data/" gives
    // "/data/app", while "data" falls back to HOME.
    if (xdg_data_home && xdg_data_home[0] == '/') {
        data_home = xdg_data_home;
    } else if (home && home[0] != '\0') {
        data_home = std::string(home) + "/.local/share";
    } else {
        return std::nullopt;
    }
    while (data_home.size() > 1 && data_home.back() == '/') data_home.pop_back();
    return data_home + "/" + app_id;
}

namespace {

// The folder holds the site's session cookies in plain text: readable by this user only.
bool prepare_private_folder(const std::string& folder) {
    const auto slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        const std::string parent = folder.substr(0, slash);
        if (g_mkdir_with_parents(parent.c_str(), 0755) != 0) return false;
    }
    // The last folder is made apart from its parents so that it starts out at 0700 instead of
    // their 0755. EEXIST passes here because lstat below decides what is really there; a symlink,
    // even to a directory, fails that test.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info;
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    // For example, 0755 & 077 is 055, so the mode is narrowed; 0700 gives 0 and is left alone.
    if (info.st_uid == getuid() && (info.st_mode & 077) != 0) chmod(folder.c_str(), 0700);
    return true;
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* core = static_cast<AppCore*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const auto page = lookup_asset(core->settings, path && *path ? path : "/");
    if (!page) {
        base::GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // g_bytes_new copies the page, so the stream can be read after `page` is gone. The stream
    // holds its own reference to the bytes, hence the unref.
    auto* bytes = g_bytes_new(page->data(), page->size());
    auto stream = base::GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(page->size()), "text/html");
}

}  // namespace

WebKitWebContext* create_web_context(AppCore& core) {
    WebKitWebContext* context = nullptr;
    const auto folder = web_data_folder(core.settings.app_id, g_getenv("XDG_DATA_HOME"), g_getenv("HOME"));
    if (folder && prepare_private_folder(*folder)) {
        auto manager = base::GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
            "base-data-directory", folder->c_str(), "base-cache-directory", folder->c_str(), nullptr));
        context = webkit_web_context_new_with_website_data_manager(manager.get());
        const std::string cookies = *folder + "/cookies";
        webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                                     cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
    } else {
        // No home folder: the engine keeps its data where it would by default.
        context = webkit_web_context_new();
    }

    // The handler keeps a plain pointer to `core`, which must therefore outlive the context's
    // requests.
    webkit_web_context_register_uri_scheme(context, kAssetScheme, serve_asset, &core, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);

    if (!core.settings.dev_trusted_cert.empty()) {
        base::GErrorOut error;
        auto cert = base::GObjectPtr<GTlsCertificate>::adopt(
            g_tls_certificate_new_from_file(core.settings.dev_trusted_cert.c_str(), error.out()));
        // The exception covers site_host alone. A file that does not load leaves the context
        // without it.
        if (cert) {
            webkit_web_context_allow_tls_certificate_for_host(context, cert.get(), core.settings.site_host.c_str());
        }
    }
    return context;
}

}  // namespace vorda::shell
