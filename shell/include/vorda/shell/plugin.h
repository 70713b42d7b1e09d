#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "vorda/base/result.h"

namespace vorda::shell {

class AppHandle;

using Json = nlohmann::json;

// Who sent a command: decided by the host from the sending document, never by the page.
struct InvokeContext {
    std::string window_label;
    std::string webview_label;
    std::string page_url;     // the sending top-level document's real address
    std::string page_origin;  // and its real origin
};

// The answer of a command: a JSON value, or the error text the page's promise rejects with.
using CommandResult = base::Result<Json>;

// A service registered with the shell. Its set-up step runs while the shell is built, in
// registration order; its commands run on worker threads.
class Plugin {
public:
    virtual ~Plugin() = default;

    // The service name in command identifiers: "plugin:{name}|{command}".
    virtual std::string_view name() const = 0;

    // Runs once while the shell is built. An error stops the start.
    virtual base::Result<void> setup(AppHandle& app) {
        (void)app;
        return {};
    }

    // Runs `command` on a worker thread. nullopt: the service has no such command (the bridge
    // answers "Command {command} not found").
    virtual std::optional<CommandResult> invoke(AppHandle& app, std::string_view command,
                                                const Json& args, const InvokeContext& context) {
        (void)app, (void)command, (void)args, (void)context;
        return std::nullopt;
    }

    // A script placed at document start into the top frame of every page, after the shell's
    // own scripts and before the page-API scripts. Empty: none.
    virtual std::string_view page_script() const { return {}; }

    // This service's part of the page-side API object (attached under the shell's global).
    // Empty: none.
    virtual std::string_view page_api_script() const { return {}; }
};

// Argument decoding with the bridge's refusal texts.
class Args {
public:
    Args(const Json& args, std::string_view command) : m_args(args), m_command(command) {}

    base::Result<std::string> required_string(std::string_view key) const;
    base::Result<std::optional<std::string>> optional_string(std::string_view key) const;
    base::Result<Json> required_object(std::string_view key) const;
    base::Result<int64_t> required_integer(std::string_view key) const;

    // "invalid args `{key}` for command `{command}`: {reason}"
    base::Error invalid(std::string_view key, std::string_view reason) const;
    base::Error missing(std::string_view key) const;

    // Description of a JSON value's kind, as used in type-mismatch reasons ("a string",
    // "integer `5`", "null", ...).
    static std::string describe(const Json& value);

private:
    const Json& m_args;
    std::string_view m_command;
};

}  // namespace vorda::shell
