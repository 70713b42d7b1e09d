#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorda/base/result.h"

namespace vorda::single_instance {

// What two instances of the application exchange on the session bus.
inline constexpr std::string_view kInterfaceName = "org.SingleInstance.DBus";
inline constexpr std::string_view kMethodName = "ExecuteCallback";
extern const std::string_view kIntrospectionXml;

struct BusNames {
    std::string well_known_name;  // APP_ID + ".SingleInstance"
    std::string object_path;      // "/" + the name with "." as "/", then "-" as "_"
};
BusNames bus_names(std::string_view app_id);

enum class StartOutcome {
    Owner,       // this process holds the name and serves the method
    HandedOver,  // another process holds it and has taken this start's arguments
    Inactive,    // the bus could not be used; the start goes on unprotected
};

// The RequestName reply (org.freedesktop.DBus) as the start's next step.
enum class NameClaim { Owner, Taken, Unusable };
NameClaim classify_request_name_reply(uint32_t reply);

// A forwarded start's arguments are untrusted input: calls carrying more than this (argument
// bytes plus one per element, and the working directory) are refused.
inline constexpr size_t kMaxForwardedBytes = 1024 * 1024;

// The wait of a second start for the running instance's reply. The running instance answers
// in milliseconds (its handlers only queue window work), so this bounds a hung owner, not a
// slow one; it is the bus's own default reply timeout, which keeps a loaded machine from
// failing a start that would have been handed over.
inline constexpr std::chrono::milliseconds kDefaultForwardTimeout{25'000};

// Runs in the owner, on the bus thread, for each forwarded start; the caller gets its reply
// after this returns.
using SecondStartCallback = std::function<void(std::vector<std::string> argv, std::string cwd)>;

// The process's working directory as bytes; nullopt when it cannot be determined.
std::optional<std::string> current_dir();

// One application instance per session: claims the well-known name or hands this start's
// arguments to the process that holds it.
class SingleInstance {
public:
    struct Options {
        std::chrono::milliseconds forward_timeout = kDefaultForwardTimeout;
    };

    SingleInstance();
    explicit SingleInstance(Options options);
    // Stops the bus thread, which releases the name.
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Call once. `argv` and `cwd` are sent as lossy UTF-8 when the name is taken. The error
    // is "failed to forward arguments to the running instance: ..." when the hand-over fails.
    base::Result<StartOutcome> start(std::string_view app_id, const std::vector<std::string>& argv,
                                     const std::optional<std::string>& cwd,
                                     SecondStartCallback callback);

private:
    struct BusThread;

    Options m_options;
    std::unique_ptr<BusThread> m_bus;
};

}  // namespace vorda::single_instance
