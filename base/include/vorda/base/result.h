#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vorda::base {

// An error carried as text: the message the caller shows or passes on.
struct Error {
    std::string message;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

namespace detail {

// The prefix of a forwarded error, built from its parts only when there is an error to prefix.
template <typename... Parts>
std::string prefixed(std::string message, const Parts&... parts) {
    std::string text;
    (text.append(std::string_view(parts)), ...);
    text += message;
    return text;
}

}  // namespace detail

// A value or an error text. Inside a layer only; GError is converted at the wrapper.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_data(std::move(value)) {}
    Result(Error error) : m_data(std::move(error)) {}

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(m_data);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(m_data);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(m_data));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const {
        assert(!ok());
        return std::get<1>(m_data).message;
    }
    // The error moved out, to be handed up as the caller's own (VORDA_TRY below).
    Error take_error() && {
        assert(!ok());
        return std::get<1>(std::move(m_data));
    }
    // The same result, its error (if any) preceded by the parts, each anything that reads as a
    // std::string_view; they are only read when there is an error, so a success builds no text.
    template <typename... Parts>
    Result with_error_prefix(const Parts&... parts) && {
        if (!ok()) return Error{detail::prefixed(std::move(std::get<1>(m_data).message), parts...)};
        return std::move(*this);
    }

private:
    std::variant<T, Error> m_data;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error.message)), m_failed(true) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const {
        assert(m_failed);
        return m_error;
    }
    Error take_error() && {
        assert(m_failed);
        return Error{std::move(m_error)};
    }
    template <typename... Parts>
    Result with_error_prefix(const Parts&... parts) && {
        if (m_failed) return Error{detail::prefixed(std::move(m_error), parts...)};
        return {};
    }

private:
    std::string m_error;
    bool m_failed = false;
};

}  // namespace vorda::base

// Handing an error up. A function that calls another and passes its error on as it is writes
//
//     VORDA_TRY(auto bytes, os_random_bytes(count));  // declares `bytes`: the value, moved out
//     VORDA_TRY(m_scope, parse_scope(*block));        // or moves the value into what is there
//     VORDA_TRY_VOID(write_file(path, text));         // a Result<void>, or a value not needed
//
// and each returns the callee's error from the enclosing function when there is one, to a Result
// of any type or to anything a Result converts to (an optional one). An error that gains context
// on its way up is prefixed first, with the exact text, built only when there is an error:
//
//     VORDA_TRY(auto connection, connect(address).with_error_prefix(kForwardFailed));
//
// Why macros: handing the error up is a return from the caller, which no function can do, and a
// GNU statement expression (which would let the value be used inside an expression) is not
// standard C++. The alternatives do worse: an implicit conversion of an error-holding Result<T>
// to a Result<U> would also compile where a successful one was returned by mistake and fail only
// when run, and a member that gives the error as another Result (x.error_as<U>()) still leaves
// the `if` and the repeated name at every call. The second argument may hold commas (a template
// argument list). VORDA_TRY expands to three statements, so that its declaration stays in the
// caller's scope: it stands on a line of its own, not as the body of an `if` without braces
// (which does not compile, as the held result is out of scope there); VORDA_TRY_VOID is one.
#define VORDA_TRY(lhs, ...) \
    VORDA_TRY_NAMED(VORDA_TRY_CONCAT(vorda_try_result_, __LINE__), lhs, __VA_ARGS__)

#define VORDA_TRY_VOID(...)                                           \
    do {                                                              \
        if (auto vorda_try_result = (__VA_ARGS__); !vorda_try_result) \
            return std::move(vorda_try_result).take_error();          \
    } while (false)

// The details of VORDA_TRY: the result is held under a name made of its line number (so two on one
// line do not compile), given once.
#define VORDA_TRY_CONCAT_PARTS(a, b) a##b
#define VORDA_TRY_CONCAT(a, b) VORDA_TRY_CONCAT_PARTS(a, b)
#define VORDA_TRY_NAMED(name, lhs, ...)             \
    auto name = (__VA_ARGS__);                      \
    if (!name) return std::move(name).take_error(); \
    lhs = std::move(name).value()
