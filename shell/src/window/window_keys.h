#pragma once

#include <gdk/gdk.h>

#include <array>
#include <span>

namespace vorda::shell {

// What a window's key does. The window carries each one out (WindowImpl::carry_out); reloading is
// the recovery room's, reached through PageRecovery::reload.
enum class WindowAction { Close, Quit, Reload, ZoomIn, ZoomOut, ZoomReset, Find, FindNext, FindPrevious, Print };

// One key of the window: the keys that give it (the first is the one the README names; the
// others are what other layouts, Caps Lock or the keypad give for it), the modifiers held with it
// (of the toolkit's default modifier mask: Ctrl, Shift, Alt and the logo keys), whether the page
// may take it first, and what it does.
struct WindowKey {
    // Up to three, the unused ones 0.
    std::array<guint, 3> keyvals;
    GdkModifierType modifiers;
    // Shift may be held too: Ctrl+plus is Ctrl+Shift+equals on many layouts.
    bool shift_too;
    // True: the window looks at the key only after the page left it unhandled (did not prevent
    // its default), so a page that handles it keeps it. False: the window takes it before the page
    // sees it, whatever the page does with keys.
    bool page_first;
    WindowAction action;

    bool has_keyval(guint keyval) const;
    // Whether `modifiers` (already cut to the default modifier mask) are this key's.
    bool takes_modifiers(GdkModifierType modifiers) const;
};

// Every key of the window. README's key list names them all (a unit test holds the two together).
std::span<const WindowKey> window_keys();

// The window's key for `keyval` pressed with `modifiers` (cut to the default modifier mask) in
// the given turn (before the page sees it, or after the page left it unhandled); null if none.
const WindowKey* find_window_key(guint keyval, GdkModifierType modifiers, bool page_first);

}  // namespace vorda::shell
