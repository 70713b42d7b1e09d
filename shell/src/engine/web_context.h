#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/media_plugins.h"
#include "vorda/base/glib_ptr.h"
#include "vorda/base/result.h"
#include "vorda/machine/sandbox.h"

namespace vorda::shell {

// What the web context is made from: the app's identity and site, and two questions it asks of
// its owner (the asset behind an app-page address; whether the sandbox can start here).
struct EngineConfig {
    std::string app_id;  // names the web data folder: the profile's instance id
    std::string product_name;
    std::string site_host;
    // The one origin granted notifications from the start: its pages and its service worker.
    std::string site_origin;
    std::string dev_trusted_cert;  // PEM text built into the program; empty: none
    // The bytes of the app's own page at `path` of the asset scheme; nullopt: there is none.
    std::function<std::optional<std::string>(std::string_view path)> asset;
    std::function<machine::SandboxDecision()> sandbox_decision;
};

// The development certificate from its PEM text, as the build embedded it; the error names what
// GLib found wrong with it.
base::Result<base::GObjectPtr<GTlsCertificate>> certificate_from_pem(const std::string& pem);

// The one line a build that trusts a development certificate prints at start.
std::string dev_certificate_notice(const std::string& host);

// Tells the engine, before its first web process starts, what the app is called (the product name,
// as the process's application name) and its id (the app id, through a default GApplication that
// is never registered). Once per process; later calls change nothing. Main thread only.
void name_the_app(const std::string& app_id, const std::string& product_name);

// Makes the one web context of the process: the app named (name_the_app), persistent data and
// cookies in the web data folder, the app's asset scheme, the sandbox where it can start, and the
// development certificate when the build embeds one. A data folder that belongs to another user
// ends the start. Main thread only.
base::GObjectPtr<WebKitWebContext> make_web_context(const EngineConfig& config);

// Switches on spell checking in the user's languages. Loading the dictionaries takes the main
// thread for tens of milliseconds, so it is left out of the context's creation: the windows ask
// for it once their first page has loaded, before anyone can type into it.
void start_spell_checking(WebKitWebContext* context);

// The web context made on first use, with spell checking switched on once. Main thread only.
class Engine {
public:
    explicit Engine(EngineConfig config) : m_config(std::move(config)) {}

    WebKitWebContext* context();
    bool has_context() const { return bool(m_context); }
    void start_spell_checking();
    // A page has loaded: the media framework's list of plugins is made soon, where it is missing.
    void page_loaded();
    // Drops this reference; web views still open keep the context alive as long as they need it.
    void release() { m_context.reset(); }

private:
    EngineConfig m_config;
    base::GObjectPtr<WebKitWebContext> m_context;
    bool m_spell_checking = false;
    std::unique_ptr<MediaPluginList> m_media_plugins;
};

}  // namespace vorda::shell
