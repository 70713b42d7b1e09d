// vorda-test-site: the HTTPS site on loopback that engine and end-to-end tests (and the demo) load.
//
//   vorda-test-site --cert FILE --key FILE [--port N] [--root DIR] [--log FILE]
//
// Prints "READY port=N" on standard output once it listens on 127.0.0.1 (and ::1 where present).
#include <glib-unix.h>
#include <glib.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "chat.h"
#include "request_log.h"
#include "router.h"

namespace vorda::test_site {
namespace {

// Runs an HTTPS server on the GLib main loop. For each message it builds a plain request, lets the
// router fill in a response, copies that back into libsoup and appends a log entry. Two kinds of
// answer leave the usual path: one that is to break off is written by hand on the connection, and
// a delayed one is paused until a timer fires. Router and log live in one object that the handler
// receives by pointer, so it has to outlive the server. Startup loads the certificate, opens the
// log, registers routes and listens before it announces the port.
struct Site {
    Router router;
    RequestLog log;
};

template <typename T>
struct GFreeDeleter {
    void operator()(T* p) const { g_free(p); }
};
struct GErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
// Takes void* so that one deleter serves the certificate, the server and the stream alike.
struct GObjectDeleter {
    void operator()(void* o) const { g_object_unref(o); }
};

// Copies everything out of the message, so the result does not depend on libsoup's memory
// afterwards.
Request to_request(SoupServerMessage* message) {
    Request request;
    request.method = soup_server_message_get_method(message);
    GUri* uri = soup_server_message_get_uri(message);
    request.path = g_uri_get_path(uri);
    if (const char* query = g_uri_get_query(uri)) request.query = query;
    if (const char* host = g_uri_get_host(uri)) {
        std::string h = host;
        if (h.find(':') != std::string::npos) h = "[" + h + "]";
        request.origin = std::string(g_uri_get_scheme(uri)) + "://" + h;
        // GUri reports -1 when the address names no port.
        if (int port = g_uri_get_port(uri); port > 0) request.origin += ":" + std::to_string(port);
    }
    soup_message_headers_foreach(
        soup_server_message_get_request_headers(message),
        [](const char* name, const char* value, gpointer data) {
            // The callback is a C function pointer and cannot capture, so the map comes in through
            // the data argument.
            auto& headers = *static_cast<std::map<std::string, std::string>*>(data);
            std::unique_ptr<char, GFreeDeleter<char>> lower(g_ascii_strdown(name, -1));
            auto [it, inserted] = headers.emplace(lower.get(), value);
            // A repeated header is joined onto the first: X-A: 1 and X-A: 2 are stored as x-a with
            // "1, 2". Lower-casing the key first is what makes differently written names meet.
            if (!inserted) it->second += std::string(", ") + value;
        },
        &request.headers);
    SoupMessageBody* body = soup_server_message_get_request_body(message);
    if (GBytes* bytes = soup_message_body_flatten(body)) {
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        // GBytes may return null data for an empty body, and std::string must not be given a null
        // pointer.
        request.body.assign(data ? data : "", size);
        g_bytes_unref(bytes);
    }
    return request;
}

// A response that announces its whole body and breaks off after `cut_after` bytes: the connection
// is taken from the server and written by hand, then closed.
void send_cut(SoupServerMessage* message, const Response& response) {
    const std::string& body = response.shared_body ? *response.shared_body : response.body;
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " OK\r\n";
    if (!response.content_type.empty()) head += "Content-Type: " + response.content_type + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    // Announces the full size although less follows. With a body of 1000 bytes and a cut at 300,
    // the client reads 1000 here, receives 300 and sees the connection end.
    head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    head.append(body, 0, std::min(*response.cut_after, body.size()));
    // Stealing hands over the stream, so libsoup writes no answer of its own, and the unique_ptr
    // drops the reference on return.
    std::unique_ptr<GIOStream, GObjectDeleter> stream(soup_server_message_steal_connection(message));
    if (!stream) return;
    GOutputStream* out = g_io_stream_get_output_stream(stream.get());
    (void)g_output_stream_write_all(out, head.data(), head.size(), nullptr, nullptr, nullptr);
    (void)g_output_stream_flush(out, nullptr, nullptr);
    (void)g_io_stream_close(stream.get(), nullptr, nullptr);
}

// Pauses a message whose answer is ready and lets it go on after `ms`, unless the client went away
// first (a gone message is not to be touched again).
void hold_back(SoupServerMessage* message, unsigned ms) {
    // Shared by the timer and the disconnected handler. Whichever runs first detaches the other
    // and frees it.
    struct Held {
        SoupServerMessage* message;
        guint source = 0;
    };
    auto* held = new Held{message};
    soup_server_message_pause(message);
    // The timer can fire only from the main loop, so even with a delay of 0 the signal below is
    // connected before this callback runs.
    held->source = g_timeout_add(ms, [](gpointer data) -> gboolean {
        auto* held = static_cast<Held*>(data);
        held->source = 0;
        // Must precede the delete, or a later disconnect would call the handler with a freed
        // pointer.
        g_signal_handlers_disconnect_by_data(held->message, held);
        soup_server_message_unpause(held->message);
        delete held;
        return G_SOURCE_REMOVE;
    }, held);
    g_signal_connect(message, "disconnected", G_CALLBACK(+[](SoupServerMessage* gone, gpointer data) {
        auto* held = static_cast<Held*>(data);
        g_signal_handlers_disconnect_by_data(gone, held);
        // Removes the pending timer, which would otherwise unpause a message that is gone.
        if (held->source) g_source_remove(held->source);
        delete held;
    }), held);
}

// Registered without a path, so it receives requests for all of them. It runs on the main loop,
// and libsoup sends the answer after it returns.
void handle(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
    auto* site = static_cast<Site*>(data);
    Request request = to_request(message);
    Response response;
    // Tests count requests at the site, so nothing may be answered from a cache.
    response.headers.emplace_back("Cache-Control", "no-store");
    site->router.dispatch(request, response);

    // Handled first because send_cut() writes the headers itself and bypasses the message's own
    // response.
    if (response.cut_after) {
        send_cut(message, response);
        // g_get_real_time() counts microseconds; the log gets milliseconds.
        site->log.append(log_entry(request, response, g_get_real_time() / 1000));
        return;
    }
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    // Appended, not replaced, so that several Set-Cookie headers all survive.
    for (const auto& [name, value] : response.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (response.shared_body) {
        // A heap copy of the shared pointer keeps the large body alive while libsoup sends it
        // without copying. The free function deletes that copy once the last reference to the
        // bytes is gone, even if pattern_body() has moved on to another size.
        auto* held = new std::shared_ptr<const std::string>(response.shared_body);
        GBytes* bytes = g_bytes_new_with_free_func(
            (*held)->data(), (*held)->size(),
            [](gpointer data) { delete static_cast<std::shared_ptr<const std::string>*>(data); }, held);
        soup_message_headers_set_content_type(headers, response.content_type.c_str(), nullptr);
        soup_message_body_append_bytes(soup_server_message_get_response_body(message), bytes);
        // Drops only this function's reference; the message body holds its own.
        g_bytes_unref(bytes);
        soup_server_message_set_status(message, static_cast<guint>(response.status), nullptr);
        site->log.append(log_entry(request, response, g_get_real_time() / 1000));
        return;
    }
    // HTTP allows no body with 204 and 304, so one set by a route is not passed on.
    const bool no_body = response.status == 204 || response.status == 304;
    if (!no_body && !response.content_type.empty()) {
        // Copied because the response is a local that disappears when the handler returns, before
        // the data is sent.
        soup_server_message_set_response(message, response.content_type.c_str(), SOUP_MEMORY_COPY,
                                         response.body.data(), response.body.size());
    } else if (!no_body) {
        soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_COPY,
                                 response.body.data(), response.body.size());
    }
    soup_server_message_set_status(message, static_cast<guint>(response.status), nullptr);
    site->log.append(log_entry(request, response, g_get_real_time() / 1000));
    // The pause has to begin before the handler returns, since returning lets libsoup send. The
    // log entry above is therefore written when the request is handled, not when the delay ends.
    if (response.delay_ms) hold_back(message, *response.delay_ms);
}

// Returns 2 for a wrong command line, while failures during startup return 1.
int usage(const char* message) {
    std::fprintf(stderr,
                 "vorda-test-site: %s\n"
                 "usage: vorda-test-site --cert FILE --key FILE [--port N] [--root DIR] "
                 "[--log FILE]\n",
                 message);
    return 2;
}

int run(int argc, char** argv) {
    std::string cert_file, key_file, root, log_file;
    long port = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) return usage(("missing value for " + arg).c_str());
        std::string value = argv[++i];
        if (arg == "--cert") {
            cert_file = value;
        } else if (arg == "--key") {
            key_file = value;
        } else if (arg == "--root") {
            root = value;
        } else if (arg == "--log") {
            log_file = value;
        } else if (arg == "--port") {
            char* end = nullptr;
            port = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || port < 0 || port > 65535)
                return usage("--port takes a number within 0..65535");
        } else {
            return usage(("unknown option " + arg).c_str());
        }
    }
    if (cert_file.empty() || key_file.empty()) return usage("--cert and --key are required");
    if (!root.empty() && !std::filesystem::is_directory(root))
        return usage(("--root is not a folder: " + root).c_str());

    GError* raw_error = nullptr;
    std::unique_ptr<GTlsCertificate, GObjectDeleter> certificate(
        g_tls_certificate_new_from_files(cert_file.c_str(), key_file.c_str(), &raw_error));
    std::unique_ptr<GError, GErrorDeleter> error(raw_error);
    if (!certificate) {
        std::fprintf(stderr, "vorda-test-site: cannot load the certificate: %s\n", error->message);
        return 1;
    }

    Site site;
    if (!log_file.empty() && !site.log.open(log_file)) {
        std::fprintf(stderr, "vorda-test-site: cannot open the log %s: %s\n", log_file.c_str(),
                     std::strerror(errno));
        return 1;
    }
    register_builtin_routes(site.router);
    register_auth_routes(site.router);
    register_download_routes(site.router);
    register_chat_routes(site.router);
    if (!root.empty()) register_static_files(site.router, root);

    std::unique_ptr<SoupServer, GObjectDeleter> server(static_cast<SoupServer*>(
        g_object_new(SOUP_TYPE_SERVER, "tls-certificate", certificate.get(), "server-header",
                     "vorda-test-site", nullptr)));
    soup_server_add_handler(server.get(), nullptr, handle, &site, nullptr);
    add_chat_socket(server.get());
    if (!soup_server_listen_local(server.get(), static_cast<guint>(port), SOUP_SERVER_LISTEN_HTTPS,
                                  &raw_error)) {
        error.reset(raw_error);
        std::fprintf(stderr, "vorda-test-site: cannot listen on port %ld: %s\n", port,
                     error->message);
        return 1;
    }
    GSList* uris = soup_server_get_uris(server.get());
    int bound_port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

    std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop(g_main_loop_new(nullptr, FALSE),
                                                                  g_main_loop_unref);
    auto quit = [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_CONTINUE;
    };
    guint term = g_unix_signal_add(SIGTERM, quit, loop.get());
    guint intr = g_unix_signal_add(SIGINT, quit, loop.get());

    std::printf("READY port=%d\n", bound_port);
    std::fflush(stdout);
    g_main_loop_run(loop.get());

    g_source_remove(term);
    g_source_remove(intr);
    soup_server_disconnect(server.get());
    site.log.close();
    return 0;
}

}  // namespace
}  // namespace vorda::test_site

int main(int argc, char** argv) {
    return vorda::test_site::run(argc, argv);
}
