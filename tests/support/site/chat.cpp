#include "chat.h"

#include <charconv>
#include <cstdint>
#include <string>

#include "vorda/test/bitmap.h"

namespace vorda::test_site {

namespace {

// Whether every chat holds its messages (the benchmark's quiet windows).
bool g_quiet = false;

constexpr uint32_t kSide = 256;

std::optional<unsigned> number(const std::string& query, const char* name) {
    const auto text = query_value(query, name);
    if (!text) return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

void plain(Response& response, int status, std::string text) {
    response.status = status;
    response.content_type = "text/plain; charset=utf-8";
    response.body = std::move(text);
}

// One open chat: its connection and the timer of its next message.
struct Chat {
    SoupWebsocketConnection* connection;
    guint source = 0;
    unsigned sent = 0;
};

gboolean on_tick(gpointer data) {
    auto* chat = static_cast<Chat*>(data);
    if (g_quiet || soup_websocket_connection_get_state(chat->connection) != SOUP_WEBSOCKET_STATE_OPEN)
        return G_SOURCE_CONTINUE;
    soup_websocket_connection_send_text(chat->connection, chat_message(++chat->sent).c_str());
    return G_SOURCE_CONTINUE;
}

void on_closed(SoupWebsocketConnection* connection, gpointer data) {
    auto* chat = static_cast<Chat*>(data);
    if (chat->source) g_source_remove(chat->source);
    g_signal_handlers_disconnect_by_data(connection, chat);
    g_object_unref(chat->connection);
    delete chat;
}

void on_socket(SoupServer*, SoupServerMessage* message, const char*, SoupWebsocketConnection* connection, gpointer) {
    unsigned every_ms = 1000;
    if (const char* query = g_uri_get_query(soup_server_message_get_uri(message)))
        if (const auto asked = number(query, "every_ms"); asked && *asked >= 10 && *asked <= 60000) every_ms = *asked;
    auto* chat = new Chat{static_cast<SoupWebsocketConnection*>(g_object_ref(connection))};
    chat->source = g_timeout_add(every_ms, on_tick, chat);
    g_signal_connect(connection, "closed", G_CALLBACK(on_closed), chat);
}

}  // namespace

std::string chat_message(unsigned n) {
    static const char* const kNames[] = {"Ada", "Brook", "Chen", "Dara", "Emil"};
    static const char* const kWords[] = {"deploy", "lunch",  "review", "ticket", "meeting", "coffee",
                                         "build",  "friday", "patch",  "design", "release", "notes"};
    std::string text = "Message " + std::to_string(n) + ":";
    // 4 to 27 words, the same for the same n.
    const unsigned words = 4 + (n * 7919u) % 24;
    for (unsigned i = 0; i < words; ++i) text += std::string(" ") + kWords[(n * 31u + i * 17u) % std::size(kWords)];
    std::string json = "{\"n\":" + std::to_string(n) + ",\"from\":\"" + kNames[n % std::size(kNames)] +
                       "\",\"text\":\"" + text + "\"";
    if (n % 10 == 0) json += ",\"image\":\"/__chat-image?n=" + std::to_string(n) + "\"";
    if (n % 30 == 0) json += ",\"notify\":true";
    return json + "}";
}

void register_chat_routes(Router& router) {
    router.add("GET", "/__chat-image", [](const Request& request, Response& response) {
        const auto n = number(request.query, "n");
        if (!n) return plain(response, 400, "n must be a number\n");
        response.content_type = "image/bmp";
        response.body = test::seeded_bitmap(kSide, *n);
    });
    router.add("GET", "/__chat-quiet", [](const Request& request, Response& response) {
        const auto on = number(request.query, "on");
        if (!on || *on > 1) return plain(response, 400, "on must be 0 or 1\n");
        g_quiet = *on == 1;
        plain(response, 200, g_quiet ? "quiet\n" : "flowing\n");
    });
}

void add_chat_socket(SoupServer* server) {
    soup_server_add_websocket_handler(server, "/__chat-socket", nullptr, nullptr, on_socket, nullptr, nullptr);
}

}  // namespace vorda::test_site
