/*
 * Holds shared ownership of the windows under a mutex. Lookups hand out shared pointers, so a
 * window stays alive for its reader even when it is removed meanwhile.
 */
#include "app/window_registry.h"

#include "window/window_impl.h"

namespace vorda::shell {

std::shared_ptr<WindowImpl> WindowRegistry::get(std::string_view label) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second;
}

void WindowRegistry::add(std::shared_ptr<WindowImpl> window) {
    std::lock_guard lock(m_mutex);
    // std::move is only a cast here, so label() still reads a valid pointer. An entry with the
    // same label is replaced.
    m_windows[window->label()] = std::move(window);
}

void WindowRegistry::remove(const std::string& label) {
    // Declared before the lock, so it is destroyed after the unlock: a window's destructor may
    // then use the registry.
    std::shared_ptr<WindowImpl> gone;
    std::lock_guard lock(m_mutex);
    if (const auto it = m_windows.find(label); it != m_windows.end()) {
        gone = std::move(it->second);
        m_windows.erase(it);
    }
}

size_t WindowRegistry::count() const {
    std::lock_guard lock(m_mutex);
    return m_windows.size();
}

std::vector<std::shared_ptr<WindowImpl>> WindowRegistry::all() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<WindowImpl>> windows;
    for (const auto& [label, window] : m_windows) windows.push_back(window);
    return windows;
}

}  // namespace vorda::shell
