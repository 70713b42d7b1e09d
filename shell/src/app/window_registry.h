#pragma once

#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vorda::shell {

class WindowImpl;

// The app's windows by label. Changed on the main thread, read from any thread.
class WindowRegistry {
public:
    std::shared_ptr<WindowImpl> get(std::string_view label) const;
    void add(std::shared_ptr<WindowImpl> window);
    void remove(const std::string& label);
    size_t count() const;
    std::vector<std::shared_ptr<WindowImpl>> all() const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<WindowImpl>, std::less<>> m_windows;
};

}  // namespace vorda::shell
