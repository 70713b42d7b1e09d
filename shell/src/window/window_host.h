#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorda/shell/plugin.h"
#include "vorda/shell/settings.h"

namespace vorda::shell {

class WindowImpl;

// The label of the app's main window: the one whose size, maximized state and zoom are kept
// across starts, and whose page title the app reads the unread count from.
inline constexpr std::string_view kMainWindowLabel = "main";

// What a window asks of the app that owns it. The window room declares it and the app implements
// it, so that the window never includes the app: the arrow runs one way. Every call is made on
// the main thread.
class WindowHost {
public:
    virtual ~WindowHost() = default;

    virtual const Settings& settings() const = 0;
    // The one web context of the process, made on first use.
    virtual WebKitWebContext* web_context() = 0;
    // The services' page scripts and page-API parts, in registration order.
    virtual std::vector<std::string_view> page_scripts() const = 0;
    virtual std::vector<std::string_view> page_api_scripts() const = 0;
    // Places the command bridge on a new window's content manager.
    virtual void install_bridge(WebKitUserContentManager* manager, const std::string& window_label) = 0;

    virtual bool has_window(std::string_view label) const = 0;
    // The window is made (before its first load) and gone (after its widgets were released).
    virtual void window_made(std::shared_ptr<WindowImpl> window) = 0;
    virtual void window_gone(const std::string& label) = 0;

    // An event of window `label` for the app's listeners and the pages that subscribed.
    virtual void emit(const std::string& label, const std::string& event, const Json& payload) = 0;
    // The window's top document changed: what the one before subscribed to ends with it.
    virtual void document_changed(const std::string& label) = 0;
    // The user pressed a key in a window for the first time: what only typing needs can start
    // (the spelling dictionaries, several MiB that a session without typing never needs).
    virtual void typing_started() = 0;
    // A window's page finished loading (or failed to, and shows the engine's error page).
    virtual void page_loaded() = 0;
    // A window's page process ended before the window's first page committed: it may not be
    // able to start here at all.
    virtual void page_process_ended_before_first_page() = 0;
    // Whether closing window `label` hides it (the app keeps running behind its panel icon)
    // instead of destroying it.
    virtual bool close_hides(const std::string& label) = 0;
    // Whether the desktop prefers dark, known before a window is first drawn (it may wait a
    // moment for the desktop's answer).
    virtual bool desktop_prefers_dark() = 0;
    // The user asked to quit the app (Ctrl+Q).
    virtual void quit_requested() = 0;
    // Window `label` was shown or hidden.
    virtual void visibility_changed(const std::string& label, bool shown) = 0;
    // The page's title in window `label` changed (the window's own title stays the app's).
    virtual void page_title_changed(const std::string& label, std::string_view title) = 0;
    // A download of `url` may come that the user asked for (a gesture, a menu entry) or that the
    // site's top document started; and whether one was said so recently.
    virtual void download_asked(const std::string& url) = 0;
    virtual bool download_was_asked(const std::string& url) = 0;
    virtual void download_refused(const std::string& url) = 0;
};

}  // namespace vorda::shell
