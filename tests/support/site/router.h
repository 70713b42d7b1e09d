// Request dispatch of the test site: a table of handlers looked up by method and path.
//
// Handlers see a plain Request and fill a plain Response, so that routes are written (and tested)
// without libsoup. Routes are added by the register_*_routes functions, each in its own file.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorda::test_site {

struct Request {
    std::string method{};
    std::string path{};                            // percent-encoded, as sent
    std::string query{};                           // raw, without "?"
    std::map<std::string, std::string> headers{};  // lower-case names; repeated headers joined ", "
    std::string body{};
    std::string origin{};  // "https://host:port" as the client addressed us (Host header)
};

struct Response {
    int status = 200;
    std::string content_type;  // empty: no Content-Type header
    std::string body{};
    // A large body shared between responses instead of `body`, not copied.
    std::shared_ptr<const std::string> shared_body{};
    // Sends only this many bytes of the body after announcing all of it, then closes.
    std::optional<size_t> cut_after{};
    // Holds the answer back this long (the request is logged at once).
    std::optional<unsigned> delay_ms{};
    std::vector<std::pair<std::string, std::string>> headers;  // added as given (repeats allowed)
    // Extra fields merged into this request's log line (for example {"report": ...}).
    nlohmann::json log_fields = nlohmann::json::object();
};

using Handler = std::function<void(const Request&, Response&)>;

class Router {
public:
    // Exact path match for one method ("*" matches every method).
    void add(std::string method, std::string path, Handler handler);
    // Any path that starts with `prefix`; exact routes win over prefix routes, longer prefixes
    // over shorter ones.
    void add_prefix(std::string method, std::string prefix, Handler handler);
    // The fallback for requests no route takes (static files).
    void set_fallback(Handler handler);

    // Fills `response`; answers 404 when nothing takes the request.
    void dispatch(const Request& request, Response& response) const;

private:
    struct Route {
        std::string method{};
        std::string path{};
        bool prefix;
        Handler handler;
    };
    const Route* find(const std::string& method, const std::string& path) const;

    std::vector<Route> m_routes;
    Handler m_fallback;
};

// Query helpers for handlers: splits "a=1&b=%20" into decoded pairs, in order. Pairs that do not
// decode (bad escapes, NUL) are dropped.
std::vector<std::pair<std::string, std::string>> parse_query(const std::string& query);
std::optional<std::string> query_value(const std::string& query, const std::string& name);

// The request's cookies as name/value pairs, in the order sent.
std::vector<std::pair<std::string, std::string>> request_cookies(const Request& request);

// The built-in endpoints under "/__" (reports, cookies, statuses).
void register_builtin_routes(Router& router);

// Sign-in endpoints of the site (/auth/desktop/start, /auth/desktop/exchange, /login).
// Implemented in auth_routes.cpp.
void register_auth_routes(Router& router);

// GET /__bytes?size=N[&name=FILE][&type=MIME][&status=CODE][&cut=M]: N bytes of download_pattern_byte(), as
// an attachment named FILE when given, cut off after M bytes when given. Implemented in
// download_routes.cpp.
void register_download_routes(Router& router);
// Byte `index` of every /__bytes body.
char download_pattern_byte(size_t index);

// Static files from `root` for GET and HEAD, see static_files.h.
void register_static_files(Router& router, std::filesystem::path root);

}  // namespace vorda::test_site
