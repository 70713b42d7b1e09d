/*
 * Picks the handler for a request and decodes query strings for handlers. Routes collect in one
 * vector in the order added; dispatch asks find for the best one, then tries the fallback, then
 * answers 404 itself. The query functions keep no state and parse the string anew on each call.
 */
#include "router.h"

#include <glib.h>

#include <memory>

namespace vorda::test_site {

void Router::add(std::string method, std::string path, Handler handler) {
    m_routes.push_back({std::move(method), std::move(path), false, std::move(handler)});
}

void Router::add_prefix(std::string method, std::string prefix, Handler handler) {
    m_routes.push_back({std::move(method), std::move(prefix), true, std::move(handler)});
}

void Router::set_fallback(Handler handler) {
    m_fallback = std::move(handler);
}

// An exact match returns at once, so among exact routes the first added wins, even "*" over a
// named method. Prefix routes compete by length: for "/a/b/c", "/a/b/" beats "/a/", and equal
// lengths keep the earlier one. The pointer refers into m_routes, so adding a route may invalidate
// it.
const Router::Route* Router::find(const std::string& method, const std::string& path) const {
    const Route* best = nullptr;
    for (const auto& route : m_routes) {
        if (route.method != "*" && route.method != method) continue;
        if (!route.prefix) {
            if (route.path == path) return &route;
            continue;
        }
        if (path.starts_with(route.path) && (!best || route.path.size() > best->path.size()))
            best = &route;
    }
    return best;
}

void Router::dispatch(const Request& request, Response& response) const {
    if (const Route* route = find(request.method, request.path)) {
        route->handler(request, response);
        return;
    }
    if (m_fallback) {
        m_fallback(request, response);
        return;
    }
    response.status = 404;
    response.content_type = "text/plain; charset=utf-8";
    response.body = "not found\n";
}

std::vector<std::pair<std::string, std::string>> parse_query(const std::string& query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        std::string part = query.substr(start, end - start);
        // After the last part this becomes size + 1, which ends the loop.
        start = end + 1;
        if (part.empty()) continue;
        size_t eq = part.find('=');
        std::string name = part.substr(0, eq);
        std::string value = eq == std::string::npos ? std::string() : part.substr(eq + 1);
        // Plus signs become spaces before unescaping, so that an encoded "%2B" still comes out as
        // "+".
        for (auto* text : {&name, &value}) {
            for (auto& c : *text)
                if (c == '+') c = ' ';
        }
        std::unique_ptr<char, decltype(&g_free)> n(g_uri_unescape_string(name.c_str(), nullptr),
                                                   g_free);
        std::unique_ptr<char, decltype(&g_free)> v(g_uri_unescape_string(value.c_str(), nullptr),
                                                   g_free);
        if (!n || !v) continue;
        pairs.emplace_back(n.get(), v.get());
    }
    return pairs;
}

// The first pair wins when a name repeats; a name without "=" gives an empty string, not nullopt.
std::optional<std::string> query_value(const std::string& query, const std::string& name) {
    for (auto& [key, value] : parse_query(query))
        if (key == name) return value;
    return std::nullopt;
}

}  // namespace vorda::test_site
