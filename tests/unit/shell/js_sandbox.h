#pragma once

// A bare JavaScriptCore context, without any engine around it, for running the scripts the
// host evaluates in pages against a hand-made `window`, `fetch` or `location`.
#include <jsc/jsc.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorda::test {

class JsSandbox {
public:
    JsSandbox() : m_context(jsc_context_new()) {}
    ~JsSandbox() { g_object_unref(m_context); }
    JsSandbox(const JsSandbox&) = delete;
    JsSandbox& operator=(const JsSandbox&) = delete;

    // Runs `code`; answers the text of an exception it threw, or "" when none. Promise jobs the
    // code queued have run by the time this returns.
    std::string run(std::string_view code) {
        jsc_context_clear_exception(m_context);
        JSCValue* result = jsc_context_evaluate(m_context, code.data(), static_cast<gssize>(code.size()));
        if (result) g_object_unref(result);
        JSCException* exception = jsc_context_get_exception(m_context);
        if (!exception) return {};
        gchar* text = jsc_exception_to_string(exception);
        std::string out = text ? text : "exception";
        g_free(text);
        return out;
    }

    // The value of `expression` passed through JSON.stringify, parsed back.
    nlohmann::json json(std::string_view expression) {
        const std::string code = "JSON.stringify(" + std::string(expression) + ")";
        JSCValue* value = jsc_context_evaluate(m_context, code.c_str(), static_cast<gssize>(code.size()));
        gchar* text = value && jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
        nlohmann::json parsed = text ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json(nlohmann::json::value_t::discarded);
        g_free(text);
        if (value) g_object_unref(value);
        return parsed;
    }

private:
    JSCContext* m_context;
};

}  // namespace vorda::test
