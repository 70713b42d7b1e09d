#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vorda/base/result.h"

namespace vorda::url {
class Url;
}

namespace vorda::shell {

enum class NavigationDecision { Allow, Block };
enum class NewWindowDecision { Deny };
enum class InjectIn { TopFrame, AllFrames };

using NavigationHandler = std::function<NavigationDecision(const std::string& url)>;
using NewWindowHandler = std::function<NewWindowDecision(const std::string& url)>;

struct WindowOptions {
    std::string label;
    std::string start_url;
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    std::vector<std::string> init_scripts;  // application scripts, top frame, in order
    NavigationHandler on_navigation;
    NewWindowHandler on_new_window;
};

// A window with its web view. The handle may be used from any thread: operations are posted
// to the main thread and not awaited, except the queries, which are answered on the main
// thread (a worker blocks for them; the main thread answers directly).
class Window {
public:
    virtual ~Window() = default;

    virtual const std::string& label() const = 0;
    virtual bool has_webview() const = 0;

    virtual void evaluate_script(std::string script) = 0;
    virtual void unminimize() = 0;
    virtual void show() = 0;
    virtual void set_focus() = 0;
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
