#include "window/window_keys.h"

#include <algorithm>

namespace vorda::shell {

namespace {

constexpr auto kCtrl = GDK_CONTROL_MASK;
constexpr auto kShift = GDK_SHIFT_MASK;
constexpr auto kNone = GdkModifierType(0);
constexpr bool kPageFirst = true;
constexpr bool kWindowFirst = false;
constexpr bool kShiftToo = true;
constexpr bool kExactly = false;

// Closing, quitting and reloading are the user's, whatever the page does with keys; the rest are
// the page's first. Caps Lock turns a letter's key into the capital's.
constexpr WindowKey kWindowKeys[] = {
    {{GDK_KEY_w, GDK_KEY_W}, kCtrl, kExactly, kWindowFirst, WindowAction::Close},
    {{GDK_KEY_q, GDK_KEY_Q}, kCtrl, kExactly, kWindowFirst, WindowAction::Quit},
    {{GDK_KEY_F5}, kNone, kExactly, kWindowFirst, WindowAction::Reload},
    {{GDK_KEY_r, GDK_KEY_R}, kCtrl, kExactly, kWindowFirst, WindowAction::Reload},
    {{GDK_KEY_plus, GDK_KEY_equal, GDK_KEY_KP_Add}, kCtrl, kShiftToo, kPageFirst, WindowAction::ZoomIn},
    {{GDK_KEY_minus, GDK_KEY_underscore, GDK_KEY_KP_Subtract}, kCtrl, kShiftToo, kPageFirst, WindowAction::ZoomOut},
    {{GDK_KEY_0, GDK_KEY_KP_0}, kCtrl, kShiftToo, kPageFirst, WindowAction::ZoomReset},
    {{GDK_KEY_f, GDK_KEY_F}, kCtrl, kExactly, kPageFirst, WindowAction::Find},
    {{GDK_KEY_F3}, kNone, kExactly, kPageFirst, WindowAction::FindNext},
    {{GDK_KEY_F3}, kShift, kExactly, kPageFirst, WindowAction::FindPrevious},
    {{GDK_KEY_p, GDK_KEY_P}, kCtrl, kExactly, kPageFirst, WindowAction::Print},
};

}  // namespace

bool WindowKey::has_keyval(guint keyval) const {
    return keyval != 0 && std::find(keyvals.begin(), keyvals.end(), keyval) != keyvals.end();
}

bool WindowKey::takes_modifiers(GdkModifierType held) const {
    return (shift_too ? GdkModifierType(held & ~GDK_SHIFT_MASK) : held) == modifiers;
}

std::span<const WindowKey> window_keys() { return kWindowKeys; }

const WindowKey* find_window_key(guint keyval, GdkModifierType modifiers, bool page_first) {
    for (const auto& key : kWindowKeys)
        if (key.page_first == page_first && key.has_keyval(keyval) && key.takes_modifiers(modifiers)) return &key;
    return nullptr;
}

}  // namespace vorda::shell
