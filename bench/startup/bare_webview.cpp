// The baseline: the smallest WebKitGTK program that shows a page the way the app does (a
// 1280x820 window, a persistent data folder, the test certificate trusted for the host).
// bare_webview URL DATA_FOLDER CERT HOST [OPTION,...]
// Options, for the benchmark's comparison of the engine's settings: "never" sets the hardware
// acceleration policy to NEVER; "document-browser" sets the context's cache model to it;
// "pressure" gives the web and network processes tighter memory-pressure settings (a 1 GiB
// limit, polled every 5 s), "tight-pressure" much tighter ones (a 96 MiB limit, at whose third
// the engine starts to give memory back, polled every 30 s as by default); "sandbox" puts the web process into the engine's sandbox; "early"
// makes the view and starts its load before the window exists (the least a program can do
// before the page is asked for); "signals" lets a long-running benchmark hide the window (SIGUSR1,
// as a window hidden behind a panel icon is) and show it again (SIGUSR2). With VORDA_DEBUG_STARTUP=1 it prints the moments of its start as
// the app does, for a side-by-side trace.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "vorda/base/startup_trace.h"

using vorda::base::startup_moment;

namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_STARTED) startup_moment("request sent");
    if (event == WEBKIT_LOAD_COMMITTED) startup_moment("committed");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) return 2;
    const std::string options = argc == 6 ? std::string(",") + argv[5] + "," : "";
    const bool never = options.find(",never,") != std::string::npos;
    const bool document_browser = options.find(",document-browser,") != std::string::npos;
    const bool tight_pressure = options.find(",tight-pressure,") != std::string::npos;
    const bool pressure = tight_pressure || options.find(",pressure,") != std::string::npos;
    const bool sandbox = options.find(",sandbox,") != std::string::npos;
    const bool early = options.find(",early,") != std::string::npos;
    const bool signals = options.find(",signals,") != std::string::npos;
    startup_moment("program entry");
    gtk_init(&argc, &argv);
    startup_moment("toolkit ready");
    WebKitMemoryPressureSettings* limits = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(limits, tight_pressure ? 96 : 1024);
    webkit_memory_pressure_settings_set_poll_interval(limits, tight_pressure ? 30 : 5);
    if (pressure) webkit_website_data_manager_set_memory_pressure_settings(limits);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", argv[2],
                                                                     "base-cache-directory", argv[2], nullptr);
    WebKitWebContext* context = WEBKIT_WEB_CONTEXT(
        pressure ? g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, "memory-pressure-settings", limits,
                                nullptr)
                 : g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
    webkit_memory_pressure_settings_free(limits);
    if (sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
    startup_moment("web context");
    if (document_browser) webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    if (GTlsCertificate* cert = g_tls_certificate_new_from_file(argv[3], nullptr))
        webkit_web_context_allow_tls_certificate_for_host(context, cert, argv[4]);
    WebKitSettings* settings = webkit_settings_new();
    if (never) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    startup_moment("view");
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    if (early) webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    if (early) startup_moment("load started");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    if (!early) webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    if (!early) startup_moment("load started");
    gtk_widget_show_all(window);
    startup_moment("window shown");
    if (signals) {
        g_unix_signal_add(SIGUSR1, +[](gpointer window) -> gboolean {
            gtk_widget_hide(GTK_WIDGET(window));
            return G_SOURCE_CONTINUE;
        }, window);
        g_unix_signal_add(SIGUSR2, +[](gpointer window) -> gboolean {
            gtk_window_present(GTK_WINDOW(window));
            return G_SOURCE_CONTINUE;
        }, window);
    }
    gtk_main();
    return 0;
}
