// Built-in endpoints that let pages and tests talk to the site: reports, cookies, statuses.
#include "router.h"

#include <charconv>

namespace vorda::test_site {

namespace {

// Gives pages and tests small endpoints whose effect shows in the answer or in the request log.
// Each handler reads the parsed request and only fills in the response; sending it, and waiting
// out a requested delay, is left to the server code. Bad parameters end in a short plain-text 400.
// Cookies make a round trip: one endpoint validates and sets them, another returns what the
// browser sent back, through the same header parser the sign-in code uses.
constexpr int kCookieMaxAgeSeconds = 24 * 60 * 60;

void plain(Response& response, int status, std::string text) {
    response.status = status;
    response.content_type = "text/plain; charset=utf-8";
    response.body = std::move(text);
}

// RFC 6265 section 4.1.1: cookie-name is a token, cookie-value is cookie-octets.
bool is_token(const std::string& text) {
    // Without this an empty name would pass, as the loop would have nothing to refuse.
    if (text.empty()) return false;
    // Taken as unsigned so that bytes from 0x80 up compare as large values and are refused, not as
    // negative ones.
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7f) return false;
        if (std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) !=
            std::string_view::npos)
            return false;
    }
    return true;
}

// Unlike a name, a value may be empty. Refusing the semicolon keeps a value from adding attributes
// to the Set-Cookie line it is pasted into.
bool is_cookie_value(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x21 || c >= 0x7f || c == '"' || c == ',' || c == ';' || c == '\\') return false;
    }
    return true;
}

// Covers text and double-quoted attributes; a single quote passes unchanged.
std::string html_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

void report(const Request& request, Response& response) {
    nlohmann::json value = nlohmann::json::parse(request.body, nullptr, false);
    // A body that is not JSON is logged as a JSON string: {"a":1} is recorded as an object, while
    // hello is recorded as "hello".
    if (value.is_discarded()) value = request.body;
    response.log_fields["report"] = std::move(value);
    response.status = 204;
    // Lets a page of any origin read the outcome of its report.
    response.headers.emplace_back("Access-Control-Allow-Origin", "*");
}

// Browsers send this OPTIONS request ahead of a cross-origin POST that is not a simple one, for
// example with a JSON content type, and drop the POST unless the answer allows it.
void report_preflight(const Request&, Response& response) {
    response.status = 204;
    response.headers.emplace_back("Access-Control-Allow-Origin", "*");
    response.headers.emplace_back("Access-Control-Allow-Methods", "POST");
    response.headers.emplace_back("Access-Control-Allow-Headers", "*");
}

void set_cookie(const Request& request, Response& response) {
    auto pairs = parse_query(request.query);
    if (pairs.empty()) return plain(response, 400, "expected ?name=value\n");
    // All pairs are checked before the first header is added, so one bad pair means that no cookie
    // is set.
    for (const auto& [name, value] : pairs) {
        if (!is_token(name) || !is_cookie_value(value))
            return plain(response, 400, "not a valid cookie name or value\n");
    }
    std::string names;
    for (const auto& [name, value] : pairs) {
        // One header for each cookie, because Set-Cookie lines cannot be merged into a
        // comma-separated list.
        response.headers.emplace_back(
            "Set-Cookie", name + "=" + value + "; Max-Age=" + std::to_string(kCookieMaxAgeSeconds) +
                              "; Path=/; Secure; HttpOnly; SameSite=Lax");
        // is_token() already refuses angle brackets and double quotes but lets & through, so the
        // name still needs escaping.
        names += (names.empty() ? "" : " ") + html_escape(name);
    }
    response.status = 200;
    response.content_type = "text/html; charset=utf-8";
    response.body = "<!doctype html>\n<title>cookie set</title>\n<p id=\"set\">" + names + "</p>\n";
}

void cookies(const Request& request, Response& response) {
    nlohmann::json result = nlohmann::json::object();
    // When a name is repeated the last value stays, whereas the sign-in's cookie() takes the
    // first.
    for (const auto& [name, value] : request_cookies(request)) result[name] = value;
    response.status = 200;
    response.content_type = "application/json";
    // Cookie bytes that are not UTF-8 become U+FFFD; the default handler would throw.
    response.body = result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void status(const Request& request, Response& response) {
    auto text = query_value(request.query, "code");
    // Stays 0 when the text is empty or the number overflows an int. Neither case trips the
    // end-of-text check below, but 0 then fails the range check.
    int code = 0;
    // The number has to reach the end of the text: 404 passes, 404x does not.
    if (!text || std::from_chars(text->data(), text->data() + text->size(), code).ptr !=
                     text->data() + text->size())
        return plain(response, 400, "expected ?code=N\n");
    if (code < 200 || code > 599) return plain(response, 400, "code must be within 200..599\n");
    plain(response, code, "status " + std::to_string(code) + "\n");
}

}  // namespace

// Splits the Cookie header at semicolons, keeping order and duplicates. "a=1; b=x=y; c" gives (a,
// 1), (b, x=y) and an empty name with value c.
std::vector<std::pair<std::string, std::string>> request_cookies(const Request& request) {
    std::vector<std::pair<std::string, std::string>> result;
    // Header names are stored in lower case by to_request(), so this spelling is the one to look
    // for.
    const auto header = request.headers.find("cookie");
    if (header == request.headers.end()) return result;
    const std::string& text = header->second;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(start, end - start);
        // After the last piece this lands one past the size, which ends the loop.
        start = end + 1;
        const size_t first = part.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        part = part.substr(first);
        // Only the first = separates, so a value may contain more of them.
        const size_t eq = part.find('=');
        std::string name = eq == std::string::npos ? std::string() : part.substr(0, eq);
        std::string value = eq == std::string::npos ? part : part.substr(eq + 1);
        while (!value.empty() && value.back() == ' ') value.pop_back();
        result.emplace_back(std::move(name), std::move(value));
    }
    return result;
}

// 302 to the address in ?to= (absolute, or a path of this site).
void redirect(const Request& request, Response& response) {
    const auto to = query_value(request.query, "to");
    if (!to || to->empty()) return plain(response, 400, "expected ?to=address\n");
    response.status = 302;
    response.headers.emplace_back("Location", *to);
}

// A small page answered after ?ms= milliseconds (at most a minute): a load that stays pending.
void slow(const Request& request, Response& response) {
    const auto ms = query_value(request.query, "ms");
    unsigned value = 0;
    // An unsigned target makes from_chars refuse a minus sign, and a number too large for it is
    // reported as an error.
    if (!ms || std::from_chars(ms->data(), ms->data() + ms->size(), value).ec != std::errc() || value > 60000)
        return plain(response, 400, "expected ?ms=0..60000\n");
    response.content_type = "text/html; charset=utf-8";
    response.body = "<!doctype html><title>slow</title><p>slow</p>";
    // Only a request for a delay: the server pauses this one message on a timer, so other requests
    // are served meanwhile.
    response.delay_ms = value;
}

void register_builtin_routes(Router& router) {
    router.add("POST", "/__report", report);
    router.add("OPTIONS", "/__report", report_preflight);
    router.add("GET", "/__set-cookie", set_cookie);
    router.add("GET", "/__cookies", cookies);
    router.add("*", "/__status", status);
    router.add("GET", "/__redirect", redirect);
    router.add("GET", "/__slow", slow);
}

}  // namespace vorda::test_site
