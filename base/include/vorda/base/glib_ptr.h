#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>
#include <utility>

namespace vorda::base {

// Owning pointer to a GObject. adopt() takes a reference the caller already owns
// (transfer full); retain() adds one (g_object_ref_sink for floating objects).
template <typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    GObjectPtr(std::nullptr_t) {}
    ~GObjectPtr() { reset(); }
    GObjectPtr(const GObjectPtr& other) : m_ptr(other.m_ptr) {
        if (m_ptr) g_object_ref(m_ptr);
    }
    GObjectPtr(GObjectPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr other) noexcept {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }

    static GObjectPtr adopt(T* ptr) {
        GObjectPtr result;
        result.m_ptr = ptr;
        return result;
    }
    static GObjectPtr retain(T* ptr) {
        GObjectPtr result;
        if (ptr) result.m_ptr = static_cast<T*>(g_object_ref_sink(ptr));
        return result;
    }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    T* release() { return std::exchange(m_ptr, nullptr); }
    void reset() {
        if (auto* ptr = std::exchange(m_ptr, nullptr)) g_object_unref(ptr);
    }

private:
    T* m_ptr = nullptr;
};

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
struct GErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GVariantDeleter {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct GKeyFileDeleter {
    void operator()(GKeyFile* k) const { g_key_file_free(k); }
};
struct GStrvDeleter {
    void operator()(gchar** v) const { g_strfreev(v); }
};

using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;
using GKeyFilePtr = std::unique_ptr<GKeyFile, GKeyFileDeleter>;
using GStrvPtr = std::unique_ptr<gchar*, GStrvDeleter>;

// Collects a GError* out-parameter and owns what it receives.
class GErrorOut {
public:
    ~GErrorOut() {
        if (m_error) g_error_free(m_error);
    }
    GError** out() { return &m_error; }
    explicit operator bool() const { return m_error != nullptr; }
    std::string message() const { return m_error ? m_error->message : std::string(); }
    const GError* get() const { return m_error; }

private:
    GError* m_error = nullptr;
};

}  // namespace vorda::base
