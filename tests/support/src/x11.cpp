#include "vorda/test/x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

namespace vorda::test {

using namespace std::chrono_literals;

namespace {

RunResult run_on(const std::string& display, std::vector<std::string> argv) {
    return run(ChildOptions{.argv = std::move(argv), .env = {{"DISPLAY", display}}}, 20s);
}

// The queries ask the X server directly, over a connection of their own for each call: a wait
// that asks many times a second then costs a round trip, not a process.
struct DisplayCloser {
    // unique_ptr does not call this for a null pointer, so a display that failed to open is never
    // passed to XCloseDisplay.
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using Connection = std::unique_ptr<Display, DisplayCloser>;

// A window can go between two requests about it (a dialog closing while the tree is walked):
// Xlib's default handler would end the test process for that BadWindow, this one lets the request
// answer nothing. No other code in a test process talks X through Xlib.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The result is null when the display cannot be opened, so callers must test it before use.
Connection connect(const std::string& display) {
    static std::once_flag handler;
    // Xlib keeps one error handler for the whole process, so it is set once, before the first
    // connection made here.
    std::call_once(handler, [] { XSetErrorHandler(ignore_x_error); });
    return Connection(XOpenDisplay(display.c_str()));
}

template <typename T>
struct XFreeDeleter {
    void operator()(T* p) const {
        if (p) XFree(p);
    }
};

// A property's raw items: format 8, 16 or 32 (32-bit items come as longs), its type and count.
struct Property {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    std::unique_ptr<unsigned char, XFreeDeleter<unsigned char>> data;
};

// Tells an absent property (nullopt) from one that is present but holds no items (count 0).
// root_has_property depends on that difference.
std::optional<Property> get_property(Display* d, Window window, const char* name) {
    // With True the atom is looked up but not created. A name the server has never seen cannot be
    // on any window, so there is nothing more to ask.
    const Atom atom = XInternAtom(d, name, True);
    if (atom == None) return std::nullopt;
    Property property;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length is in units of four bytes, so at most 4 MiB are read; the number of bytes left
    // beyond that goes into after, which is not used.
    if (XGetWindowProperty(d, window, atom, 0, 1 << 20, False, AnyPropertyType, &property.type, &property.format,
                           &property.count, &after, &data) != Success)
        return std::nullopt;
    // Owned from here on, so the return below frees it too.
    property.data.reset(data);
    // The request itself succeeds for a property the window does not have, and only the type None
    // tells.
    if (property.type == None) return std::nullopt;
    return property;
}

// Only 8-bit properties count as text. Their item count is the number of bytes, so the string does
// not depend on a terminating null.
std::optional<std::string> text_of(Display* d, Window window, const char* name) {
    auto property = get_property(d, window, name);
    if (!property || property->format != 8) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(property->data.get()), property->count);
}

// Gives the first item of a 32-bit property. The type is not checked, so it serves window ids as
// well as plain numbers.
std::optional<unsigned long> cardinal_of(Display* d, Window window, const char* name) {
    auto property = get_property(d, window, name);
    if (!property || property->format != 32 || property->count < 1) return std::nullopt;
    // Must be read as unsigned long: on a 64-bit system each item takes 8 bytes in memory,
    // although only 32 bits of it are data.
    return reinterpret_cast<const unsigned long*>(property->data.get())[0];
}

// The title as window tools show it: the toolkit's UTF-8 name, else the old WM_NAME.
std::optional<std::string> title_of(Display* d, Window window) {
    if (auto name = text_of(d, window, "_NET_WM_NAME")) return name;
    return text_of(d, window, "WM_NAME");
}

// IsViewable needs the window and all its ancestors to be mapped, so a mapped window in an
// unmapped parent does not count.
bool viewable(Display* d, Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(d, window, &attributes) && attributes.map_state == IsViewable;
}

struct ClassHint {
    std::string instance;
    std::string window_class;
};

std::optional<ClassHint> class_of(Display* d, Window window) {
    XClassHint hint{};
    if (!XGetClassHint(d, window, &hint)) return std::nullopt;
    ClassHint out{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
    // Xlib allocates the two strings separately, and they can go now that out holds copies.
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return out;
}

// Patterns are POSIX extended expressions matched case-insensitively anywhere in the text, as
// window search tools do.
std::regex pattern_of(const std::string& text) {
    return std::regex(text, std::regex::extended | std::regex::icase);
}

// Tests one window against every criterion that is set; all of them must hold. It keeps a
// reference to the query, which must therefore outlive it, and holds the patterns compiled so that
// a walk over many windows does not build them again.
struct Matcher {
    const WindowQuery& query;
    std::optional<std::regex> name;
    std::optional<std::regex> window_class;

    bool operator()(Display* d, Window window) const {
        if (query.only_visible && !viewable(d, window)) return false;
        // A window without the property gives nullopt, which differs from any number, so it does
        // not match.
        if (query.pid && cardinal_of(d, window, "_NET_WM_PID") != static_cast<unsigned long>(*query.pid)) return false;
        if (name) {
            const auto title = title_of(d, window);
            if (!title || !std::regex_search(*title, *name)) return false;
        }
        if (window_class) {
            const auto hint = class_of(d, window);
            if (!hint) return false;
            // With a name, either part of WM_CLASS may match; alone, the class part.
            const bool matched = std::regex_search(hint->window_class, *window_class) ||
                                 (name && std::regex_search(hint->instance, *window_class));
            if (!matched) return false;
        }
        return true;
    }
};

// Breadth first at each level: the matching children of a window, then their descendants.
void collect(Display* d, Window parent, const Matcher& matches, std::vector<WindowId>& found) {
    Window root = 0, up = 0;
    Window* raw = nullptr;
    unsigned int count = 0;
    // A window that went away during the walk ends only its own branch.
    if (!XQueryTree(d, parent, &root, &up, &raw, &count)) return;
    const std::unique_ptr<Window, XFreeDeleter<Window>> children(raw);
    // The server lists children from the bottom of the stack to the top. For a root with children
    // A and B, and A1 inside A, the windows are tested in the order A, B, A1.
    for (unsigned int i = 0; i < count; ++i)
        if (matches(d, raw[i])) found.push_back(raw[i]);
    // Goes into children that did not match as well, since a window manager usually puts an
    // application's window inside a frame of its own.
    for (unsigned int i = 0; i < count; ++i) collect(d, raw[i], matches, found);
}

}  // namespace

// Asks the clipboard's owner for UTF-8 text and waits up to 5 s for it. No display, no owner, a
// refusal and a timeout all give nullopt.
std::optional<std::string> clipboard_text(const std::string& display) {
    const auto d = connect(display);
    if (!d) return std::nullopt;
    Display* x = d.get();
    // A window of our own to receive the text: the owner writes it into a property of it.
    const Window requestor = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
    // False creates an atom that does not exist yet, since these are needed for the request
    // itself.
    const Atom clipboard = XInternAtom(x, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
    const Atom target = XInternAtom(x, "VORDA_TEST_CLIPBOARD", False);
    std::optional<std::string> text;
    // Without an owner there is nobody to convert the text, so the wait is skipped.
    if (XGetSelectionOwner(x, clipboard) != None) {
        // The server passes this on to the owner, which stores the text in the target property of
        // the requestor and then reports with a SelectionNotify event.
        XConvertSelection(x, clipboard, utf8, target, requestor, CurrentTime);
        XFlush(x);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            XEvent event;
            // This check does not block, which lets the loop keep its deadline when the owner
            // never answers.
            if (!XCheckTypedWindowEvent(x, requestor, SelectionNotify, &event)) {
                std::this_thread::sleep_for(20ms);
                continue;
            }
            // None means that the owner could not supply the text as UTF8_STRING.
            if (event.xselection.property == None) break;
            Atom type = None;
            int format = 0;
            unsigned long items = 0, left = 0;
            unsigned char* data = nullptr;
            // True deletes the property once it has been read to its end.
            if (XGetWindowProperty(x, requestor, target, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items,
                                   &left, &data) == Success &&
                data) {
                // An answer in another format is not text and leaves the result empty.
                if (format == 8) text = std::string(reinterpret_cast<char*>(data), items);
                XFree(data);
            }
            break;
        }
    }
    XDestroyWindow(x, requestor);
    return text;
}

// Writes the id in the form the command-line tools take: 4194305 becomes "0x400001".
std::string window_id_hex(WindowId window) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%lx", window);
    return buffer;
}

std::vector<WindowId> search_windows(const std::string& display, const WindowQuery& query) {
    // A query without a name, class or pid finds nothing instead of every window; only_visible
    // alone is not a criterion.
    if (!query.name && !query.window_class && !query.pid) return {};
    auto d = connect(display);
    if (!d) return {};
    // A malformed pattern throws std::regex_error out of the search instead of matching nothing.
    Matcher matcher{query, query.name ? std::optional(pattern_of(*query.name)) : std::nullopt,
                    query.window_class ? std::optional(pattern_of(*query.window_class)) : std::nullopt};
    std::vector<WindowId> windows;
    for (int screen = 0; screen < ScreenCount(d.get()); ++screen)
        collect(d.get(), RootWindow(d.get(), screen), matcher, windows);
    return windows;
}

std::optional<WindowId> find_window(const std::string& display, const WindowQuery& query,
                                    std::chrono::milliseconds timeout) {
    std::optional<WindowId> found;
    // The returned bool is not needed, as found already says whether a window turned up.
    wait_until(
        [&] {
            auto windows = search_windows(display, query);
            // With several matches this is the first in the order of collect(), not the newest or
            // the active one.
            if (!windows.empty()) found = windows.front();
            return found.has_value();
        },
        timeout, 100ms);
    return found;
}

// Gives the tool's printed output, with the property's name and formatting, where text_property
// gives the bare bytes.
std::optional<std::string> xprop(const std::string& display, WindowId window,
                                 const std::string& property) {
    RunResult result = run_on(display, {"xprop", "-id", window_id_hex(window), property});
    if (!result.ok()) return std::nullopt;
    return result.out;
}

std::optional<std::string> text_property(const std::string& display, WindowId window,
                                         const std::string& property) {
    auto d = connect(display);
    if (!d) return std::nullopt;
    return text_of(d.get(), window, property.c_str());
}

// An empty set can mean a window without states, a window that is gone or a display that did not
// open.
std::set<std::string> net_wm_state(const std::string& display, WindowId window) {
    std::set<std::string> atoms;
    auto d = connect(display);
    if (!d) return atoms;
    auto property = get_property(d.get(), window, "_NET_WM_STATE");
    if (!property || property->format != 32) return atoms;
    const auto* items = reinterpret_cast<const Atom*>(property->data.get());
    for (unsigned long i = 0; i < property->count; ++i) {
        const std::unique_ptr<char, XFreeDeleter<char>> name(XGetAtomName(d.get(), items[i]));
        if (name) atoms.insert(name.get());
    }
    return atoms;
}

// Reads the first item as a window id. An id of 0 stands for no window and gives nullopt, as an
// empty list does.
std::optional<WindowId> root_window_property(const std::string& display, const std::string& property) {
    auto d = connect(display);
    if (!d) return std::nullopt;
    auto value = cardinal_of(d.get(), DefaultRootWindow(d.get()), property.c_str());
    if (!value || *value == 0) return std::nullopt;
    return *value;
}

// Also true for a property that is there but empty, such as a client list without windows, for
// which root_window_property gives nothing.
bool root_has_property(const std::string& display, const std::string& property) {
    auto d = connect(display);
    return d && get_property(d.get(), DefaultRootWindow(d.get()), property.c_str()).has_value();
}

std::optional<WindowId> active_window(const std::string& display) {
    return root_window_property(display, "_NET_ACTIVE_WINDOW");
}

std::optional<Geometry> window_geometry(const std::string& display, WindowId window) {
    auto d = connect(display);
    if (!d) return std::nullopt;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d.get(), window, &attributes)) return std::nullopt;
    // The absolute position of the window's outer corner, inside its border (as xwininfo shows it).
    int x = 0, y = 0;
    Window child = 0;
    // A window's origin lies inside its border, so a border of 2 makes (-2, -2) the outer corner,
    // which is then expressed in root coordinates.
    if (!XTranslateCoordinates(d.get(), window, attributes.root, -attributes.border_width, -attributes.border_width,
                               &x, &y, &child))
        return std::nullopt;
    // Width and height leave the border out, although the position includes it.
    return Geometry{x, y, attributes.width, attributes.height};
}

std::optional<SizeHints> normal_hints(const std::string& display, WindowId window) {
    auto d = connect(display);
    if (!d) return std::nullopt;
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(d.get(), window, &hints, &supplied)) return std::nullopt;
    SizeHints out;
    // A size means something only when its flag is set. Hints with neither flag give an empty
    // SizeHints, while a window without the property gives nullopt.
    if (hints.flags & PMinSize) out.min_size = std::pair{hints.min_width, hints.min_height};
    if (hints.flags & PMaxSize) out.max_size = std::pair{hints.max_width, hints.max_height};
    return out;
}

bool screenshot(const std::string& display, const std::filesystem::path& path) {
    return run_on(display, {"import", "-display", display, "-window", "root", path.string()}).ok();
}

// Sends the key only after the window has become active, since alt+F4 acts on the active one. It
// needs a window manager that closes windows on that key. True means the tool succeeded, not that
// the window is gone, so callers wait for that themselves.
bool close_window(const std::string& display, WindowId window) {
    return xdotool(display, {"windowactivate", "--sync", window_id_hex(window), "key",
                             "--clearmodifiers", "alt+F4"})
        .ok();
}

bool close_until_gone(const std::string& display, WindowId window) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!close_window(display, window)) return false;
        if (wait_until([&] { return !window_geometry(display, window); }, 4s)) return true;
    }
    return false;
}

std::optional<std::pair<int, int>> pointer_position(const std::string& display) {
    auto d = connect(display);
    if (!d) return std::nullopt;
    Window root = 0, child = 0;
    int x = 0, y = 0, window_x = 0, window_y = 0;
    unsigned int buttons = 0;
    // False: the pointer is on another screen of the display.
    if (!XQueryPointer(d.get(), DefaultRootWindow(d.get()), &root, &child, &x, &y, &window_x,
                       &window_y, &buttons))
        return std::nullopt;
    return std::pair{x, y};
}

bool move_pointer(const std::string& display, int x, int y) {
    const auto at = pointer_position(display);
    if (!at) return false;
    if (*at == std::pair{x, y}) return true;
    return xdotool(display, {"mousemove", "--sync", std::to_string(x), std::to_string(y)}).ok();
}

// The display is passed through the environment, so args begins with the xdotool command itself.
RunResult xdotool(const std::string& display, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_on(display, std::move(argv));
}

}  // namespace vorda::test
