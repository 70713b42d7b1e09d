#pragma once

#include <glib-object.h>
#include <glib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>

// The one place where GLib's untyped callback data turns back into the object it was given as.
// Everything else hands GLib a member function or an owned object through these, so a callback can
// neither name the wrong type nor outlive what it points at unnoticed.

namespace vorda::base {

namespace detail {

template <auto Method>
struct MemberThunk;

template <typename C, typename R, typename... Args, R (C::*Method)(Args...)>
struct MemberThunk<Method> {
    using Receiver = C;
    static R call(Args... args, gpointer data) { return (static_cast<C*>(data)->*Method)(args...); }
};

template <typename C, typename R, typename... Args, R (C::*Method)(Args...) const>
struct MemberThunk<Method> {
    using Receiver = const C;
    static R call(Args... args, gpointer data) { return (static_cast<const C*>(data)->*Method)(args...); }
};

template <auto Function>
struct FunctionThunk;

template <typename C, typename R, typename... Args, R (*Function)(C*, Args...)>
struct FunctionThunk<Function> {
    static R call(Args... args, gpointer data) { return Function(static_cast<C*>(data), args...); }
};

}  // namespace detail

// A C callback whose last argument is its user data, calling `Method` on the object passed as that
// data: `member_callback<&Job::on_done>()` is a GAsyncReadyCallback when on_done takes
// (GObject*, GAsyncResult*). The receiver must outlive every call.
template <auto Method>
constexpr auto member_callback() {
    return &detail::MemberThunk<Method>::call;
}

// A C callback whose last argument is its user data, calling the static `Function` with that data
// typed as its first argument: `typed_callback<&Item::on_bus>()` for `static void on_bus(Item* self,
// GObject*, GAsyncResult*)`. For the answers of asynchronous calls that a receiver's going cancels:
// GLib still runs their callback after the receiver has gone, so it must not be a member call,
// and the function looks at `self` only once it knows the call was not cancelled.
template <auto Function>
constexpr auto typed_callback() {
    return &detail::FunctionThunk<Function>::call;
}

// Connects `signal` of `instance` to `Method` of `receiver`, which gets the signal's arguments
// (the instance first) without the user data. The receiver must outlive the handler: disconnect it
// (SignalHandlers does) or tie it to an object that goes first.
template <auto Method, typename Instance>
gulong connect_member(Instance* instance, const char* signal, typename detail::MemberThunk<Method>::Receiver* receiver,
                      GConnectFlags flags = GConnectFlags(0)) {
    return g_signal_connect_data(instance, signal, G_CALLBACK(member_callback<Method>()),
                                 const_cast<gpointer>(static_cast<const void*>(receiver)), nullptr, flags);
}

// Destroy notifiers for data a callback owns: what was handed over as a `new T` is deleted with
// the source, the closure or the handler.
template <typename T>
void delete_data(gpointer data) {
    delete static_cast<T*>(data);
}
template <typename T>
void delete_closure_data(gpointer data, GClosure*) {
    delete static_cast<T*>(data);
}

// Connects `signal` of `instance` to `Method` of an object the handler owns: it is deleted when the
// handler is disconnected or the instance finalized.
template <auto Method, typename Instance, typename C>
gulong connect_owned(Instance* instance, const char* signal, std::unique_ptr<C> receiver,
                     GConnectFlags flags = GConnectFlags(0)) {
    static_assert(std::is_same_v<std::remove_const_t<typename detail::MemberThunk<Method>::Receiver>, C>,
                  "the method must belong to the owned object");
    return g_signal_connect_data(instance, signal, G_CALLBACK(member_callback<Method>()), receiver.release(),
                                 &delete_closure_data<C>, flags);
}

// A timeout or idle callback on the main context that owns its source: resetting it, starting it
// again or destroying it removes the pending source, so a callback can never run for an owner
// that has gone. A callback may stop or restart its own timeout, and may destroy the object that
// holds it. Not movable: the pending source points back at it. Main thread only, like the main
// context it attaches to.
class Timeout {
public:
    // Return true to run again after the same interval.
    using Repeating = std::function<bool()>;
    using Once = std::function<void()>;

    Timeout() = default;
    ~Timeout() { stop(); }
    Timeout(const Timeout&) = delete;
    Timeout& operator=(const Timeout&) = delete;

    // Runs `callback` once after `delay`, replacing whatever was pending.
    void start(std::chrono::milliseconds delay, Once callback, int priority = G_PRIORITY_DEFAULT);
    // Runs `callback` every `interval` until it returns false or the timeout is stopped.
    void start_repeating(std::chrono::milliseconds interval, Repeating callback, int priority = G_PRIORITY_DEFAULT);
    // Runs `callback` once when the main loop is next idle.
    void start_idle(Once callback, int priority = G_PRIORITY_DEFAULT_IDLE);
    // Removes the pending source, if any; its callback does not run.
    void stop();
    bool active() const { return m_pending != nullptr; }

private:
    struct Pending;
    void attach(GSource* source, Repeating callback, int priority);

    Pending* m_pending = nullptr;
    guint m_id = 0;
};

}  // namespace vorda::base
