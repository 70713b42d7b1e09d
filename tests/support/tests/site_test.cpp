// The test site: path mapping and routing as plain functions, then the real server over HTTPS.
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <string>
#include <vector>

#include "router.h"
#include "static_files.h"
#include "vorda/test/temp_dir.h"
#include "vorda/test/test_site.h"

namespace vorda::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A site root with a folder, an extension-less fallback and a secret just outside it.
struct SiteRoot {
    // Must come before `root`: members are initialised in this order, and `root` is built from
    // `dir`.
    TempDir dir{"vorda-site-root"};
    fs::path root = dir / "root";
    SiteRoot() {
        dir.write("root/index.html", "<p>home</p>");
        dir.write("root/page.html", "<p>page</p>");
        dir.write("root/docs/index.html", "<p>docs</p>");
        dir.write("root/style.css", "body{}");
        dir.write("root/app.js", "1");
        dir.write("root/pic.png", "png");
        dir.write("root/pic.svg", "<svg/>");
        dir.write("root/a b.txt", "space");
        dir.write("secret.txt", "secret");
        // This sibling's name begins with the root's own name, so a check that merely compares
        // path text by prefix would take it for a file inside the root.
        dir.write("root-other/x.html", "sibling");
        // One link leads out of the root and one stays within it. The mapping test expects the
        // first to be refused and the second to be served, so links are judged by their target.
        fs::create_directory_symlink(dir / "root-other", root / "escape");
        fs::create_symlink(root / "page.html", root / "alias.html");
    }
};

TEST(TestSiteFiles, MapsRequestPathsToFilesInsideTheRoot) {
    SiteRoot site;
    struct Case {
        const char* url_path;
        const char* expected;  // relative to the root; nullptr: no file
    };
    // The rows with a file cover the index of a folder with or without its slash, the added
    // ".html" and a decoded space. The refused ones cover a slash after a file name, climbing out
    // by plain or encoded dots and slashes, the link out of the root, an encoded NUL, a malformed
    // escape and a path without its leading slash.
    const Case cases[] = {
        {"/", "index.html"},
        {"/page.html", "page.html"},
        {"/page", "page.html"},
        {"/docs", "docs/index.html"},
        {"/docs/", "docs/index.html"},
        {"/style.css", "style.css"},
        {"/a%20b.txt", "a b.txt"},
        {"/alias.html", "alias.html"},
        {"/page.html/", nullptr},
        {"/missing", nullptr},
        {"/missing.css", nullptr},
        {"/../secret.txt", nullptr},
        {"/docs/../../secret.txt", nullptr},
        {"/%2e%2e/secret.txt", nullptr},
        {"/..%2fsecret.txt", nullptr},
        {"/docs/%2E%2E/%2E%2E/secret.txt", nullptr},
        {"/escape/x.html", nullptr},
        {"/page.html%00.png", nullptr},
        {"/bad%zz", nullptr},
        {"page.html", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url_path);
        auto file = vorda::test_site::resolve_static_path(site.root, c.url_path);
        if (!c.expected) {
            // The dereference runs only when the expectation fails, which is just when a file is
            // present.
            EXPECT_FALSE(file.has_value()) << *file;
            continue;
        }
        ASSERT_TRUE(file.has_value());
        // The root is made canonical because the temporary directory may itself be reached through
        // a link. The file's own name is not resolved: "/alias.html" yields alias.html, not
        // page.html.
        EXPECT_EQ(*file, fs::canonical(site.root) / c.expected);
    }
}

TEST(TestSiteFiles, ContentTypes) {
    // The extension is matched without regard to case, and an unknown or absent one falls back to
    // plain bytes.
    const std::pair<const char*, const char*> cases[] = {
        {"a.html", "text/html; charset=utf-8"},
        {"a.HTML", "text/html; charset=utf-8"},
        {"a.js", "text/javascript; charset=utf-8"},
        {"a.css", "text/css; charset=utf-8"},
        {"a.png", "image/png"},
        {"a.svg", "image/svg+xml"},
        {"a.bin", "application/octet-stream"},
        {"noext", "application/octet-stream"},
    };
    for (auto [file, type] : cases)
        EXPECT_EQ(vorda::test_site::content_type_for(file), type) << file;
}

TEST(TestSiteRouter, ExactRoutesWinThenLongestPrefixThenFallback) {
    using namespace vorda::test_site;
    Router router;
    std::string hit;
    // Builds a handler that leaves its name in `hit`. The name is captured by value because the
    // parameter is gone once `mark` returns, while the handler lives on in the router.
    auto mark = [&hit](std::string name) {
        return [&hit, name](const Request&, Response&) { hit = name; };
    };
    router.add("GET", "/auth/desktop/start", mark("exact-get"));
    router.add("*", "/any", mark("any-method"));
    router.add_prefix("GET", "/auth/", mark("auth-prefix"));
    router.add_prefix("GET", "/auth/desktop/", mark("desktop-prefix"));
    router.set_fallback(mark("fallback"));
    // A POST to the exact path reaches the fallback because that route and both prefixes are for
    // GET. "/auth/desktop/exchange" fits both prefixes and goes to the longer one, although the
    // shorter was added first.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"GET", "/auth/desktop/start", "exact-get"},
        {"POST", "/auth/desktop/start", "fallback"},
        {"GET", "/auth/desktop/exchange", "desktop-prefix"},
        {"GET", "/auth/other", "auth-prefix"},
        {"DELETE", "/any", "any-method"},
        {"GET", "/", "fallback"},
    };
    for (auto [method, path, expected] : cases) {
        // Without this, a dispatch that calls no handler could pass on the name left by the
        // previous row.
        hit.clear();
        Response response;
        router.dispatch(Request{.method = method, .path = path}, response);
        EXPECT_EQ(hit, expected) << method << " " << path;
    }

    // With no routes and no fallback the router itself answers 404.
    Router empty;
    Response response;
    empty.dispatch(Request{.method = "GET", .path = "/x"}, response);
    EXPECT_EQ(response.status, 404);
}

TEST(TestSiteRouter, QueryDecoding) {
    using vorda::test_site::parse_query;
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // A name without "=" gets an empty value, the empty piece between "&&" is dropped, "=z" keeps
    // its empty name, and "+" decodes to a space. Order is kept.
    EXPECT_EQ(parse_query("a=1&b=x%20y&c&d=e+f&&=z"),
              (Pairs{{"a", "1"}, {"b", "x y"}, {"c", ""}, {"d", "e f"}, {"", "z"}}));
    // A malformed escape or an encoded NUL drops only its own pair; the valid one after them still
    // comes through.
    EXPECT_EQ(parse_query("bad=%zz&nul=%00&ok=%C3%BC"), (Pairs{{"ok", "\xc3\xbc"}}));
    EXPECT_EQ(parse_query(""), Pairs{});
}

// ---- The real server ----------------------------------------------------------------------------

struct Fetched {
    // Stays 0 when no response arrived.
    guint status = 0;
    std::string content_type;
    std::vector<std::string> set_cookies;
    std::string allow_origin;
    std::string body;
    // Set from within the TLS handshake by the certificate callback in `fetch`, and false if that
    // callback never ran or saw another certificate.
    bool certificate_was_ours = false;
};

// Deleter that lets unique_ptr give back a GObject reference on every way out of `fetch`.
template <typename T>
struct Unref {
    void operator()(T* object) const { g_object_unref(object); }
};

// Fetches over HTTPS with libsoup, accepting exactly the test certificate.
Fetched fetch(const std::string& url, const char* method = "GET", const std::string& body = {},
              const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    // Failures are recorded without ending the test: the function returns a value, which rules out
    // ASSERT, so callers get whatever was filled in so far and fail on their own checks as well.
    Fetched result;
    std::unique_ptr<SoupSession, Unref<SoupSession>> session(soup_session_new());
    std::unique_ptr<SoupMessage, Unref<SoupMessage>> message(soup_message_new(method, url.c_str()));
    EXPECT_TRUE(message) << url;
    if (!message) return result;
    for (const auto& [name, value] : headers)
        soup_message_headers_append(soup_message_get_request_headers(message.get()), name.c_str(),
                                    value.c_str());
    // The message holds its own reference to the bytes, so ours can be dropped at once.
    if (!body.empty()) {
        GBytes* bytes = g_bytes_new(body.data(), body.size());
        soup_message_set_request_body_from_bytes(message.get(), "application/json", bytes);
        g_bytes_unref(bytes);
    }
    // The signal comes when normal verification rejects the peer, and returning TRUE accepts it
    // anyway. The unary plus turns the lambda into the plain function pointer that G_CALLBACK can
    // cast. The pointer to the flag stays valid because the request below blocks until it is done.
    g_signal_connect(message.get(), "accept-certificate",
                     G_CALLBACK(+[](SoupMessage*, GTlsCertificate* peer, GTlsCertificateFlags,
                                    gpointer data) -> gboolean {
                         GError* error = nullptr;
                         GTlsCertificate* ours = g_tls_certificate_new_from_file(
                             test_certificate_file().c_str(), &error);
                         // If the expected certificate cannot be loaded there is nothing to
                         // compare with, so the connection is refused.
                         if (!ours) {
                             g_error_free(error);
                             return FALSE;
                         }
                         bool same = g_tls_certificate_is_same(peer, ours);
                         g_object_unref(ours);
                         *static_cast<bool*>(data) = same;
                         return same;
                     }),
                     &result.certificate_was_ours);
    GError* error = nullptr;
    GBytes* bytes = soup_session_send_and_read(session.get(), message.get(), nullptr, &error);
    // GLib sets `error` exactly when it returns no bytes, so it may be read here and needs no
    // freeing on the other path.
    if (!bytes) {
        ADD_FAILURE() << url << ": " << error->message;
        g_error_free(error);
        return result;
    }
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // The explicit size keeps NUL bytes in a body; the bytes are not a C string.
    result.body.assign(data ? data : "", size);
    g_bytes_unref(bytes);
    result.status = soup_message_get_status(message.get());
    SoupMessageHeaders* response = soup_message_get_response_headers(message.get());
    if (const char* type = soup_message_headers_get_one(response, "Content-Type"))
        result.content_type = type;
    if (const char* origin = soup_message_headers_get_one(response, "Access-Control-Allow-Origin"))
        result.allow_origin = origin;
    // Walks the headers one by one so that several Set-Cookie lines stay separate entries. Header
    // names are compared without regard to case, as HTTP requires.
    soup_message_headers_foreach(
        response,
        [](const char* name, const char* value, gpointer cookies) {
            if (g_ascii_strcasecmp(name, "Set-Cookie") == 0)
                static_cast<std::vector<std::string>*>(cookies)->push_back(value);
        },
        &result.set_cookies);
    return result;
}

TEST(TestSiteCertificate, CoversTheLoopbackNames) {
    GError* error = nullptr;
    GTlsCertificate* certificate =
        g_tls_certificate_new_from_file(test_certificate_file().c_str(), &error);
    ASSERT_TRUE(certificate) << error->message;
    // Either array is null when the certificate has no entry of that kind, hence the guards in the
    // loops and before the unrefs.
    GPtrArray* names = g_tls_certificate_get_dns_names(certificate);
    GPtrArray* addresses = g_tls_certificate_get_ip_addresses(certificate);
    std::set<std::string> found;
    for (guint i = 0; names && i < names->len; ++i) {
        gsize size = 0;
        // A DNS name comes as GBytes without a terminating NUL, so the string is built from
        // pointer and size.
        auto* data = static_cast<const char*>(
            g_bytes_get_data(static_cast<GBytes*>(g_ptr_array_index(names, i)), &size));
        found.emplace(data, size);
    }
    for (guint i = 0; addresses && i < addresses->len; ++i) {
        // The text is newly allocated for the caller; the set keeps a copy and the original is
        // freed.
        char* text =
            g_inet_address_to_string(static_cast<GInetAddress*>(g_ptr_array_index(addresses, i)));
        found.insert(text);
        g_free(text);
    }
    // Compares whole sets, so an extra name fails the test just as a missing one does.
    EXPECT_EQ(found, (std::set<std::string>{"localhost", "*.localhost", "127.0.0.1", "::1"}));
    if (names) g_ptr_array_unref(names);
    if (addresses) g_ptr_array_unref(addresses);
    g_object_unref(certificate);
}

TEST(TestSiteServer, ServesFilesOverHttpsAndLogsEachRequest) {
    SiteRoot root;
    TestSite site(TestSiteOptions{.root = root.root});
    ASSERT_GT(site.port(), 0);

    struct Case {
        std::string path;
        guint status;
        const char* content_type;
        const char* body;
    };
    // "/page" shows that the query takes no part in finding the file. "/__status" answers with the
    // code it is given: 418 comes back as 418, while 99 lies below the accepted range and turns
    // into a 400 with a message.
    const Case cases[] = {
        {"/page?x=1&y=%20", 200, "text/html; charset=utf-8", "<p>page</p>"},
        {"/docs/", 200, "text/html; charset=utf-8", "<p>docs</p>"},
        {"/app.js", 200, "text/javascript; charset=utf-8", "1"},
        {"/style.css", 200, "text/css; charset=utf-8", "body{}"},
        {"/pic.png", 200, "image/png", "png"},
        {"/nothing-here", 404, "text/plain; charset=utf-8", "not found\n"},
        {"/%2e%2e/secret.txt", 404, "text/plain; charset=utf-8", "not found\n"},
        {"/__status?code=418", 418, "text/plain; charset=utf-8", "status 418\n"},
        {"/__status?code=99", 400, "text/plain; charset=utf-8", "code must be within 200..599\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The extra header is not needed for the answer; it is there to be found in the request
        // log below.
        Fetched got = fetch(site.url(c.path), "GET", {}, {{"X-Probe", "one"}});
        EXPECT_TRUE(got.certificate_was_ours);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.content_type, c.content_type);
        EXPECT_EQ(got.body, c.body);
    }
    // Uses the address in place of the name. This is one more logged request, which the count at
    // the end includes.
    EXPECT_EQ(fetch("https://127.0.0.1:" + std::to_string(site.port()) + "/page.html").body,
              "<p>page</p>");
    // It listens on ::1 too where the machine has IPv6. (libsoup as a client sends "[::1]" as the
    // TLS server name, which the server's TLS stack refuses, so only the connection is checked.)
    if (g_file_test("/proc/net/if_inet6", G_FILE_TEST_EXISTS)) {
        // A bare connection is opened and dropped without sending a request, so it adds nothing to
        // the log.
        GSocketClient* client = g_socket_client_new();
        GError* error = nullptr;
        GSocketConnection* connection = g_socket_client_connect_to_host(
            client, ("[::1]:" + std::to_string(site.port())).c_str(), 0, nullptr, &error);
        EXPECT_TRUE(connection) << (error ? error->message : "");
        if (connection) g_object_unref(connection);
        if (error) g_error_free(error);
        g_object_unref(client);
    }

    // The log splits the target at "?" and keeps the query undecoded: "%20" is still "%20".
    auto logged = site.wait_for_request(
        [](const SiteRequest& r) { return r.path == "/page" && r.query == "x=1&y=%20"; }, 5s);
    ASSERT_TRUE(logged);
    EXPECT_EQ(logged->method, "GET");
    EXPECT_EQ(logged->status, 200);
    // Sent as "X-Probe" and looked up in lower case.
    EXPECT_EQ(logged->header("x-probe"), "one");
    EXPECT_EQ(logged->header("host"), "localhost:" + std::to_string(site.port()));
    EXPECT_GT(logged->time_ms, 0);
    // Only a posted report fills this field; an ordinary GET leaves it null.
    EXPECT_TRUE(logged->report.is_null());
    // Nine table rows plus the fetch by address make ten. A request logged twice, or one not
    // logged, shows up here.
    EXPECT_EQ(site.requests().size(), std::size(cases) + 1);
}

TEST(TestSiteServer, RecordsReports) {
    TestSite site;
    // A body that parses as JSON is recorded as that value. Any other text is kept whole as a JSON
    // string, so a page can report plain words without an error.
    const std::pair<std::string, nlohmann::json> cases[] = {
        {R"({"test":"load","ok":true,"n":[1,2]})",
         nlohmann::json{{"test", "load"}, {"ok", true}, {"n", {1, 2}}}},
        {"plain text, not JSON \xc3\xbc", "plain text, not JSON \xc3\xbc"},
    };
    for (const auto& [body, expected] : cases) {
        Fetched got = fetch(site.url("/__report"), "POST", body);
        EXPECT_EQ(got.status, 204u);
        // The wildcard lets a page of another origin post its report without the browser calling
        // the request failed.
        EXPECT_EQ(got.allow_origin, "*");
        auto report =
            site.wait_for_report([&](const nlohmann::json& r) { return r == expected; }, 5s);
        EXPECT_TRUE(report) << body;
    }
    ASSERT_EQ(site.reports().size(), 2u);
    // Only the first report is an object, the second being a string, so this picks the first case
    // whichever way the log is searched.
    auto request = site.wait_for_request(
        [](const SiteRequest& r) { return r.method == "POST" && r.report.is_object(); }, 1s);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->path, "/__report");
    // The raw body is kept beside the parsed report, byte for byte.
    EXPECT_EQ(request->body, std::get<0>(cases[0]));
}

// The long-running benchmark's chat: a socket that posts at the pace asked for, an image with
// every tenth message and a notification with every thirtieth, and a switch that holds every
// chat's messages.
TEST(TestSiteServer, ChatPostsNumberedMessagesWithImagesAndAQuietSwitch) {
    TestSite site;
    std::unique_ptr<SoupSession, Unref<SoupSession>> session(soup_session_new());
    const std::string address = "wss://localhost:" + std::to_string(site.port()) + "/__chat-socket?every_ms=20";
    std::unique_ptr<SoupMessage, Unref<SoupMessage>> message(soup_message_new("GET", address.c_str()));
    ASSERT_TRUE(message);
    g_signal_connect(message.get(), "accept-certificate",
                     G_CALLBACK(+[](SoupMessage*, GTlsCertificate*, GTlsCertificateFlags) -> gboolean { return TRUE; }),
                     nullptr);
    struct Received {
        SoupWebsocketConnection* connection = nullptr;
        std::string error;
        std::vector<nlohmann::json> messages;
    } received;
    soup_session_websocket_connect_async(
        session.get(), message.get(), nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* received = static_cast<Received*>(data);
            GError* error = nullptr;
            received->connection = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error);
            if (error) {
                received->error = error->message;
                g_error_free(error);
                return;
            }
            g_signal_connect(received->connection, "message",
                             G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* bytes, gpointer data) {
                                 gsize size = 0;
                                 const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                                 static_cast<Received*>(data)->messages.push_back(
                                     nlohmann::json::parse(std::string(text, size), nullptr, false));
                             }),
                             received);
        },
        &received);
    const auto pump_until = [](const std::function<bool()>& done) {
        const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
        while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
        return done();
    };
    ASSERT_TRUE(pump_until([&] { return received.connection || !received.error.empty(); }));
    ASSERT_TRUE(received.connection) << received.error;
    ASSERT_TRUE(pump_until([&] { return received.messages.size() >= 30; }));
    for (size_t i = 0; i < 30; ++i) {
        const auto& m = received.messages[i];
        SCOPED_TRACE(m.dump());
        ASSERT_TRUE(m.is_object());
        const unsigned n = m["n"].get<unsigned>();
        EXPECT_EQ(n, i + 1);
        EXPECT_FALSE(m["from"].get<std::string>().empty());
        EXPECT_EQ(m["text"].get<std::string>().rfind("Message " + std::to_string(n) + ":", 0), 0u);
        EXPECT_EQ(m.contains("image"), n % 10 == 0);
        EXPECT_EQ(m.contains("notify"), n % 30 == 0);
        if (n % 10 == 0) {
            EXPECT_EQ(m["image"], "/__chat-image?n=" + std::to_string(n));
        }
    }

    // The images differ from message to message.
    const Fetched first = fetch(site.url("/__chat-image?n=10")), second = fetch(site.url("/__chat-image?n=20"));
    EXPECT_EQ(first.status, 200u);
    EXPECT_EQ(first.content_type, "image/bmp");
    EXPECT_EQ(first.body.size(), 14u + 40u + 256u * 256u * 4u);
    EXPECT_EQ(first.body.substr(0, 2), "BM");
    EXPECT_EQ(second.body.size(), first.body.size());
    EXPECT_NE(second.body, first.body);
    EXPECT_EQ(fetch(site.url("/__chat-image?n=x")).status, 400u);

    // The quiet switch takes 0 or 1; the messages flow again when it is turned off. (That it holds
    // them meanwhile shows in the benchmark's quiet windows, as the programs' wakeups.)
    EXPECT_EQ(fetch(site.url("/__chat-quiet?on=2")).status, 400u);
    EXPECT_EQ(fetch(site.url("/__chat-quiet?on=1")).body, "quiet\n");
    EXPECT_EQ(fetch(site.url("/__chat-quiet?on=0")).body, "flowing\n");
    const size_t before = received.messages.size();
    ASSERT_TRUE(pump_until([&] { return received.messages.size() > before + 3; }));
    soup_websocket_connection_close(received.connection, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    pump_until([&] { return soup_websocket_connection_get_state(received.connection) == SOUP_WEBSOCKET_STATE_CLOSED; });
    g_object_unref(received.connection);
}

TEST(TestSiteServer, SetsPersistentCookiesAndEchoesThem) {
    TestSite site;
    // The query pair becomes the cookie's name and value. Max-Age is what makes it persistent:
    // without it or Expires a browser drops the cookie at the end of its session.
    Fetched set = fetch(site.url("/__set-cookie?session=abc123"));
    EXPECT_EQ(set.status, 200u);
    EXPECT_EQ(set.content_type, "text/html; charset=utf-8");
    ASSERT_EQ(set.set_cookies.size(), 1u);
    EXPECT_EQ(set.set_cookies[0],
              "session=abc123; Max-Age=86400; Path=/; Secure; HttpOnly; SameSite=Lax");

    // No pair at all, then "%3B" in the name and in the value. It decodes to ";", which would end
    // the cookie pair early and let the rest pass for attributes, so the server must answer 400
    // and set nothing.
    for (const char* bad : {"/__set-cookie", "/__set-cookie?a%3Bb=1", "/__set-cookie?a=x%3By"}) {
        Fetched refused = fetch(site.url(bad));
        EXPECT_EQ(refused.status, 400u) << bad;
        EXPECT_TRUE(refused.set_cookies.empty()) << bad;
    }

    // Each fetch has a fresh session without a cookie jar, so the cookies are sent by hand, and
    // the last fetch, which sends none, gets an empty object.
    Fetched echoed = fetch(site.url("/__cookies"), "GET", {}, {{"Cookie", "session=abc123; b=2"}});
    EXPECT_EQ(echoed.content_type, "application/json");
    EXPECT_EQ(nlohmann::json::parse(echoed.body),
              (nlohmann::json{{"session", "abc123"}, {"b", "2"}}));
    EXPECT_EQ(fetch(site.url("/__cookies")).body, "{}");
}

TEST(TestSiteServer, RefusesBadOptionsWithAMessage) {
    // In turn: no options at all, a key file that does not exist, a port above the limit of 65535,
    // and a missing root folder. Except in the first, all options before the bad one are valid, so
    // the failure comes from that one.
    const std::vector<std::vector<std::string>> cases = {
        {VORDA_TEST_SITE_EXE},
        {VORDA_TEST_SITE_EXE, "--cert", test_certificate_file(), "--key", "/nonexistent"},
        {VORDA_TEST_SITE_EXE, "--cert", test_certificate_file(), "--key", test_key_file(), "--port",
         "70000"},
        {VORDA_TEST_SITE_EXE, "--cert", test_certificate_file(), "--key", test_key_file(), "--root",
         "/nonexistent-root"},
    };
    for (const auto& argv : cases) {
        RunResult result = run(ChildOptions{.argv = argv}, 10s);
        ASSERT_TRUE(result.status);
        EXPECT_FALSE(result.status->exited_with(0)) << argv.back();
        EXPECT_NE(result.err.find("vorda-test-site: "), std::string::npos) << argv.back();
        // READY must not be announced by a server that then gives up.
        EXPECT_EQ(result.out.find("READY"), std::string::npos);
    }
}

TEST(TestSiteServer, EndsCleanlyOnSigterm) {
    TestSite site;
    // The answer does not matter here; the call leaves exactly one entry in the log.
    fetch(site.url("/__status?code=200"));
    // An exit code of 0, not death by SIGTERM, shows that the server catches the signal and shuts
    // down by itself.
    ExitStatus status = site.process().terminate();
    EXPECT_TRUE(status.exited_with(0)) << status.describe();
    // The log must stay readable once the server process has ended.
    EXPECT_EQ(site.requests().size(), 1u);
}

}  // namespace
}  // namespace vorda::test
