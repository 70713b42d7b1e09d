#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vorda/base/result.h"

namespace vorda::url {
class Url;
}

namespace vorda::shell {

enum class NavigationDecision { Allow, Block };
enum class NewWindowDecision { Deny };
enum class InjectIn { TopFrame, AllFrames };

// A navigation the web view asks about, with what the shell knows of where it comes from.
struct NavigationRequest {
    std::string url;
    // True only when the shell knows the top-level document is the one that moves: a load the
    // host started, a navigation the top document announced from the bridge world,
    // or a redirect of the main frame's load. Frames, and navigations of the top document started by another
    // document, are not known to be the main frame.
    bool main_frame = false;
    bool user_gesture = false;  // the engine's user-gesture flag of the navigation
    // The origin of the top-level document committed when the navigation was asked, which may
    // be the one that started it even while the view shows a pending address ("null" before the
    // first document, and for documents of no origin).
    std::string document_origin = "null";
};

struct NewWindowRequest {
    std::string url;
    bool user_gesture = false;
};

using NavigationHandler = std::function<NavigationDecision(const NavigationRequest& request)>;
using NewWindowHandler = std::function<NewWindowDecision(const NewWindowRequest& request)>;
// The user chose "Open Link in Browser" on a link: its address, as the page has it.
using OpenInBrowserHandler = std::function<void(const std::string& url)>;
// The top document asked for the window's focus (a window.focus() the engine let through): the
// origin of the committed top document, which may be any.
using FocusRequestHandler = std::function<void(const std::string& document_origin)>;
// Whether "Open Link in Browser" is offered for a link's address; unset offers it on every link.
using OpenInBrowserFilter = std::function<bool(const std::string& url)>;

// The start option that asks for no window until the user opens it from the panel icon (a start
// at login): the main window's start_in_background.
inline constexpr std::string_view kHiddenOption = "--hidden";

struct WindowOptions {
    std::string label;
    std::string start_url;
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    // The window starts hidden, its page loading, when the app's panel icon can bring it back;
    // where no panel shows one, the window is shown as usual.
    bool start_in_background = false;
    std::vector<std::string> init_scripts;  // application scripts, top frame, in order
    NavigationHandler on_navigation;
    NewWindowHandler on_new_window;
    OpenInBrowserHandler on_open_in_browser;
    OpenInBrowserFilter offers_open_in_browser;
    FocusRequestHandler on_focus_request;
};

// A window with its web view. The handle may be used from any thread: an operation called on
// the main thread happens at once, in order with what the caller does next; one called on
// another thread is posted to the main thread and not awaited. The queries are answered on the
// main thread (a worker blocks for them; the main thread answers directly).
class Window {
public:
    virtual ~Window() = default;

    virtual const std::string& label() const = 0;
    virtual bool has_webview() const = 0;

    // Runs `script` in the host's private script world of the top-level document, and only when
    // that document's real origin (as the engine holds it, not its address text) is exactly
    // `origin`. The page cannot see or replace anything the script uses; elsewhere it is dropped.
    virtual void evaluate_script_for_origin(std::string script, std::string origin) = 0;
    virtual void unminimize() = 0;
    virtual void show() = 0;
    virtual void set_focus() = 0;
    // Shows the window if hidden, unminimizes, raises and focuses it, with the desktop's
    // activation token for the user's action when there is one (empty: none), so that a desktop
    // that guards focus lets the window take it.
    virtual void bring_forward(std::string activation_token) = 0;
    virtual void minimize() = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual void close() = 0;
    virtual void start_dragging() = 0;
    virtual void set_resizable(bool resizable) = 0;

    virtual bool is_maximized() = 0;
    virtual bool is_resizable() = 0;
};

}  // namespace vorda::shell
