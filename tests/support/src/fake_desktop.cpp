#include "vorda/test/fake_desktop.h"

#include <stdexcept>

#include "vorda/test/json_lines.h"

namespace vorda::test {

using namespace std::chrono_literals;

namespace {

// Turns one log line into a NotifyCall. A missing key takes the default given here, while a key
// holding a value of an unsuitable type makes nlohmann::json throw.
NotifyCall to_notify_call(const nlohmann::json& line) {
    NotifyCall call;
    call.sender = line.value("sender", "");
    call.app_name = line.value("app_name", "");
    call.replaces_id = line.value("replaces_id", 0u);
    call.app_icon = line.value("app_icon", "");
    call.summary = line.value("summary", "");
    call.body = line.value("body", "");
    call.actions = line.value("actions", std::vector<std::string>{});
    call.hints = line.value("hints", nlohmann::json::object());
    call.expire_timeout = line.value("expire_timeout", 0);
    call.id = line.value("id", 0u);
    return call;
}

}  // namespace

FakeDesktop::FakeDesktop(const PrivateBus& bus, FakeDesktopOptions options)
    : m_log(m_dir / "calls.jsonl") {
    std::vector<std::string> argv = {VORDA_FAKE_DESKTOP_EXE,
                                     "--log",
                                     m_log.string(),
                                     "--color-scheme",
                                     std::to_string(options.color_scheme),
                                     "--notify-delay-ms",
                                     std::to_string(options.notify_delay.count()),
                                     "--first-id",
                                     std::to_string(options.first_id)};
    if (options.notifications) argv.push_back("--notifications");
    if (options.portal) argv.push_back("--portal");
    if (options.hold_replies) argv.push_back("--hold-replies");
    m_process = std::make_unique<Child>(ChildOptions{
        .argv = std::move(argv),
        .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
    });
    // The helper prints READY on stdout once it is up. Going on earlier could let a test call it
    // before it is there to answer.
    if (!m_process->wait_for_stdout_line([](const std::string& l) { return l == "READY"; }, 20s))
        throw std::runtime_error("vorda-fake-desktop did not start: " + m_process->stderr_text());
    m_connection = bus.connect();
}

FakeDesktop::~FakeDesktop() = default;

std::vector<nlohmann::json> FakeDesktop::calls() const {
    return read_json_lines(m_log);
}

std::vector<NotifyCall> FakeDesktop::notify_calls() const {
    std::vector<NotifyCall> result;
    for (const auto& line : calls())
        if (line.value("call", "") == "Notify") result.push_back(to_notify_call(line));
    return result;
}

// Passes a function rather than a finished list, so that the log can be read afresh while waiting.
std::optional<NotifyCall> FakeDesktop::wait_for_notify(
    const std::function<bool(const NotifyCall&)>& match, std::chrono::milliseconds timeout) const {
    return wait_for_entry([this] { return notify_calls(); }, match, timeout);
}

// The reply, which the caller owns.
GVariant* FakeDesktop::control(const char* method, GVariant* parameters) {
    GError* error = nullptr;
    // The call takes over floating parameters, so callers build them in place and never release
    // them; null sends no arguments. It blocks for at most 10 seconds.
    GVariant* reply = g_dbus_connection_call_sync(
        m_connection.get(), "org.vorda.Test.FakeDesktop", "/org/vorda/Test/FakeDesktop",
        "org.vorda.Test.FakeDesktop", method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
        nullptr, &error);
    if (!reply) {
        // Copied first, because freeing the error frees its message too.
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error(std::string("fake desktop ") + method + " failed: " + message);
    }
    return reply;
}

void FakeDesktop::invoke_action(uint32_t id, const std::string& key) {
    // The reply carries nothing of use here, but it is still owned and has to be released.
    g_variant_unref(control("InvokeAction", g_variant_new("(us)", id, key.c_str())));
}

void FakeDesktop::invoke_action_with_token(uint32_t id, const std::string& key, const std::string& token) {
    g_variant_unref(control("InvokeActionWithToken", g_variant_new("(uss)", id, key.c_str(), token.c_str())));
}

void FakeDesktop::close_notification(uint32_t id, uint32_t reason) {
    g_variant_unref(control("CloseNotification", g_variant_new("(uu)", id, reason)));
}

void FakeDesktop::set_color_scheme(uint32_t value) {
    g_variant_unref(control("SetColorScheme", g_variant_new("(u)", value)));
}

void FakeDesktop::set_notify_delay(std::chrono::milliseconds delay) {
    // The delay travels as an unsigned 32-bit count of milliseconds, so it must not be negative.
    g_variant_unref(
        control("SetNotifyDelay", g_variant_new("(u)", static_cast<uint32_t>(delay.count()))));
}

void FakeDesktop::release_held() {
    g_variant_unref(control("ReleaseHeld", nullptr));
}

uint32_t FakeDesktop::held_count() {
    GVariant* reply = control("HeldCount", nullptr);
    uint32_t count = 0;
    g_variant_get(reply, "(u)", &count);
    g_variant_unref(reply);
    return count;
}

}  // namespace vorda::test
