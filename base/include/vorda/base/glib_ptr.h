#pragma once

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vorda/base/glib_callbacks.h"

namespace vorda::base {

// How a reference-counted type is held: ref() adds a reference, sink() takes over a floating one
// (or adds one when there is none), unref() drops one. Specialised per type below.
template <typename T>
struct RefTraits;

// Owning pointer to a reference-counted object. adopt() takes a reference the caller already owns
// (transfer full); retain() adds one, sinking a floating reference where the type has them.
// Copies add a reference; moves hand the one they hold over. The last reference is dropped on
// whichever thread drops it: objects of the toolkit or the engine stay on the main thread.
template <typename T, typename Traits = RefTraits<T>>
class RefPtr {
public:
    RefPtr() = default;
    RefPtr(std::nullptr_t) {}
    ~RefPtr() { reset(); }
    RefPtr(const RefPtr& other) : m_ptr(other.m_ptr ? Traits::ref(other.m_ptr) : nullptr) {}
    RefPtr(RefPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    RefPtr& operator=(RefPtr other) noexcept {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }

    [[nodiscard]] static RefPtr adopt(T* ptr) {
        RefPtr result;
        result.m_ptr = ptr;
        return result;
    }
    [[nodiscard]] static RefPtr retain(T* ptr) {
        RefPtr result;
        if (ptr) result.m_ptr = Traits::sink(ptr);
        return result;
    }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    // Hands the reference to the caller (transfer full).
    [[nodiscard]] T* release() { return std::exchange(m_ptr, nullptr); }
    void reset() {
        if (auto* ptr = std::exchange(m_ptr, nullptr)) Traits::unref(ptr);
    }

private:
    T* m_ptr = nullptr;
};

// Any GObject type; retain() sinks the floating reference of a fresh GInitiallyUnowned (a widget).
template <typename T>
struct GObjectTraits {
    static T* ref(T* ptr) { return static_cast<T*>(g_object_ref(ptr)); }
    static T* sink(T* ptr) { return static_cast<T*>(g_object_ref_sink(ptr)); }
    static void unref(T* ptr) { g_object_unref(ptr); }
};
template <typename T>
using GObjectPtr = RefPtr<T, GObjectTraits<T>>;

// A type without floating references, given its ref and unref functions.
template <typename T, T* (*Ref)(T*), void (*Unref)(T*)>
struct PlainRefTraits {
    static T* ref(T* ptr) { return Ref(ptr); }
    static T* sink(T* ptr) { return Ref(ptr); }
    static void unref(T* ptr) { Unref(ptr); }
};

template <>
struct RefTraits<GBytes> : PlainRefTraits<GBytes, g_bytes_ref, g_bytes_unref> {};
template <>
struct RefTraits<GMainContext> : PlainRefTraits<GMainContext, g_main_context_ref, g_main_context_unref> {};
template <>
struct RefTraits<GMainLoop> : PlainRefTraits<GMainLoop, g_main_loop_ref, g_main_loop_unref> {};
template <>
struct RefTraits<GSource> : PlainRefTraits<GSource, g_source_ref, g_source_unref> {};
template <>
struct RefTraits<GDBusNodeInfo> : PlainRefTraits<GDBusNodeInfo, g_dbus_node_info_ref, g_dbus_node_info_unref> {};

using GBytesPtr = RefPtr<GBytes>;
using GMainContextPtr = RefPtr<GMainContext>;
using GMainLoopPtr = RefPtr<GMainLoop>;
using GSourcePtr = RefPtr<GSource>;
using GDBusNodeInfoPtr = RefPtr<GDBusNodeInfo>;

// Owners of what is freed rather than unreferenced: always transfer full.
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
struct GChecksumDeleter {
    void operator()(GChecksum* c) const { g_checksum_free(c); }
};

using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
// A GVariant held here is never floating: sink a floating one (g_variant_ref_sink) before
// handing it over, or pass it on to a call that consumes it instead.
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;
using GKeyFilePtr = std::unique_ptr<GKeyFile, GKeyFileDeleter>;
using GStrvPtr = std::unique_ptr<gchar*, GStrvDeleter>;
using GChecksumPtr = std::unique_ptr<GChecksum, GChecksumDeleter>;

// Collects a GError* out-parameter and owns what it receives.
class GErrorOut {
public:
    GErrorOut() = default;
    ~GErrorOut() {
        if (m_error) g_error_free(m_error);
    }
    GErrorOut(const GErrorOut&) = delete;
    GErrorOut& operator=(const GErrorOut&) = delete;
    GError** out() { return &m_error; }
    explicit operator bool() const { return m_error != nullptr; }
    std::string message() const { return m_error ? m_error->message : std::string(); }
    const GError* get() const { return m_error; }

private:
    GError* m_error = nullptr;
};

// Signal handlers that one receiver which is not a GObject connects to one object, so that
// g_signal_connect_object cannot tie them to the receiver's life. disconnect(), or at the latest
// the destructor, removes them all. It holds a reference to the object so that the handler ids
// stay valid; disconnect (or destroy) it on the thread that owns the object.
class SignalHandlers {
public:
    SignalHandlers() = default;
    explicit SignalHandlers(gpointer instance) : m_instance(GObjectPtr<GObject>::retain(G_OBJECT(instance))) {}
    ~SignalHandlers() { disconnect(); }
    SignalHandlers(SignalHandlers&& other) noexcept
        : m_instance(std::move(other.m_instance)), m_ids(std::exchange(other.m_ids, {})) {}
    SignalHandlers& operator=(SignalHandlers&& other) noexcept {
        if (this != &other) {
            disconnect();
            m_instance = std::move(other.m_instance);
            m_ids = std::exchange(other.m_ids, {});
        }
        return *this;
    }
    SignalHandlers(const SignalHandlers&) = delete;
    SignalHandlers& operator=(const SignalHandlers&) = delete;

    gulong connect(const char* signal, GCallback callback, gpointer data, GConnectFlags flags = GConnectFlags(0)) {
        const gulong id = g_signal_connect_data(m_instance.get(), signal, callback, data, nullptr, flags);
        if (id) m_ids.push_back(id);
        return id;
    }
    gulong connect_after(const char* signal, GCallback callback, gpointer data) {
        return connect(signal, callback, data, G_CONNECT_AFTER);
    }
    // The typed form: `Method` of `receiver` gets the signal's arguments (see connect_member).
    template <auto Method>
    gulong connect(const char* signal, typename detail::MemberThunk<Method>::Receiver* receiver,
                   GConnectFlags flags = GConnectFlags(0)) {
        const gulong id = connect_member<Method>(m_instance.get(), signal, receiver, flags);
        if (id) m_ids.push_back(id);
        return id;
    }
    void disconnect() {
        for (const gulong id : std::exchange(m_ids, {})) g_signal_handler_disconnect(m_instance.get(), id);
        m_instance.reset();
    }
    std::size_t size() const { return m_ids.size(); }

private:
    GObjectPtr<GObject> m_instance;
    std::vector<gulong> m_ids;
};

}  // namespace vorda::base
