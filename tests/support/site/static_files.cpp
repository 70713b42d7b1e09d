/*
 * Serves files below a root folder as the router's fallback. A request path is decoded and split
 * into segments, mapped to one or two candidate files, and accepted when a candidate is a regular
 * file whose real location lies under the real root. The handler then reads the file whole,
 * derives its content type from the extension and applies an optional ".headers" file beside it.
 * No contents are cached, so edits on disk show in the next answer.
 */
#include "static_files.h"

#include "router.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

namespace vorda::test_site {
namespace fs = std::filesystem;

namespace {

// Splits a decoded path into its segments, refusing anything that could climb out of the root.
std::optional<std::vector<std::string>> safe_segments(const std::string& url_path) {
    if (url_path.empty() || url_path[0] != '/') return std::nullopt;
    // "/" inside a segment must not be smuggled in as %2F; NUL is refused by the decoder.
    std::unique_ptr<char, decltype(&g_free)> decoded(g_uri_unescape_string(url_path.c_str(), "/"),
                                                     g_free);
    if (!decoded) return std::nullopt;
    std::vector<std::string> segments;
    std::string text = decoded.get();
    size_t start = 1;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        std::string segment = text.substr(start, end - start);
        start = end + 1;
        // Checked after decoding, so "%2e%2e" is refused just like "..".
        if (segment == "." || segment == ".." || segment.find('\\') != std::string::npos)
            return std::nullopt;
        // Empty segments are dropped: "/a//b/" gives "a" and "b", and "/" gives an empty list,
        // which stands for the root itself.
        if (!segment.empty()) segments.push_back(std::move(segment));
    }
    return segments;
}

// Expects `root` to be canonical already, since only the candidate is resolved here. A candidate
// that does not exist fails to resolve and counts as outside.
bool inside(const fs::path& root, const fs::path& candidate) {
    std::error_code error;
    fs::path real = fs::canonical(candidate, error);
    if (error) return false;
    // Compares whole path components, not characters, so "/srv/site2/x" is not taken to be under
    // "/srv/site".
    auto [root_end, unused] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    return root_end == root.end();
}

bool is_file(const fs::path& path) {
    // The error_code overload makes a missing or unreadable path answer false instead of throwing.
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

}  // namespace

std::optional<fs::path> resolve_static_path(const fs::path& root, const std::string& url_path) {
    auto segments = safe_segments(url_path);
    if (!segments) return std::nullopt;
    std::error_code error;
    fs::path real_root = fs::canonical(root, error);
    if (error) return std::nullopt;

    fs::path target = real_root;
    for (const auto& segment : *segments) target /= segment;
    // Remembered from the URL because the segments no longer show it; "/x/" must not serve a plain
    // file x.
    const bool trailing_slash = url_path.ends_with('/');

    std::vector<fs::path> candidates;
    // A folder offers its index.html and nothing else: with both docs/ and docs.html present,
    // "/docs" does not fall back to docs.html.
    if (is_folder(target)) {
        candidates.push_back(target / "index.html");
    } else if (!trailing_slash) {
        candidates.push_back(target);
        // "/about" tries about, then about.html; "/app.js" has an extension and gets no second
        // candidate.
        if (!segments->empty() && !fs::path(segments->back()).has_extension())
            candidates.push_back(fs::path(target.string() + ".html"));
    }
    for (const auto& candidate : candidates)
        if (is_file(candidate) && inside(real_root, candidate)) return candidate;
    return std::nullopt;
}

std::string content_type_for(const fs::path& file) {
    static constexpr std::array<std::pair<const char*, const char*>, 16> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".woff2", "font/woff2"},
        {".wasm", "application/wasm"},
    }};
    // Includes the dot and covers the last suffix only: "PHOTO.JPG" gives ".jpg" after lowering,
    // "a.tar.gz" gives ".gz" and so the default type.
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
    for (auto [ext, type] : kTypes)
        if (extension == ext) return type;
    return "application/octet-stream";
}

void register_static_files(Router& router, fs::path root) {
    router.set_fallback([root = std::move(root)](const Request& request, Response& response) {
        // Tested before the file lookup, so a POST to a path without a file gets 405, not 404.
        if (request.method != "GET" && request.method != "HEAD") {
            response.status = 405;
            response.headers.emplace_back("Allow", "GET, HEAD");
            return;
        }
        auto file = resolve_static_path(root, request.path);
        std::ifstream in;
        if (file) in.open(*file, std::ios::binary);
        // A path that resolves but cannot be opened is answered like a missing one.
        if (!file || !in) {
            response.status = 404;
            response.content_type = "text/plain; charset=utf-8";
            response.body = "not found\n";
            return;
        }
        std::ostringstream contents;
        // An empty file sets the fail bit on `contents` here; the stream state is not consulted,
        // and the body is simply empty.
        contents << in.rdbuf();
        response.status = 200;
        response.content_type = content_type_for(*file);
        response.body = std::move(contents).str();
        // A file may come with extra response headers: "NAME.headers" beside it, one
        // "Name: value" line each (a sandboxing Content-Security-Policy, say).
        std::ifstream extra(file->string() + ".headers", std::ios::binary);
        // One pseudo header is the site's own: "X-Test-Delay-Ms: N" answers N ms late, as a slow
        // site does, and is not sent.
        for (std::string line; std::getline(extra, line);) {
            // Splits at the first colon, so a value may hold more of them. For "X-A: b" the colon
            // is at 3 and the value starts at 5. Lines without a name are skipped, and a missing
            // file yields no lines.
            const auto colon = line.find(':');
            if (colon == std::string::npos || colon == 0) continue;
            const auto value = line.find_first_not_of(' ', colon + 1);
            const std::string name = line.substr(0, colon);
            const std::string text = value == std::string::npos ? "" : line.substr(value);
            if (name == "X-Test-Delay-Ms") {
                // Clamped before the cast, since "-5" would otherwise turn into a huge unsigned
                // delay; text that is not a number gives 0.
                response.delay_ms = static_cast<unsigned>(std::max(0, std::atoi(text.c_str())));
                continue;
            }
            response.headers.emplace_back(name, text);
        }
    });
}

}  // namespace vorda::test_site
