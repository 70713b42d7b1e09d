// Mapping of request paths to files under the site root.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vorda::test_site {

// The file that serves `url_path` (percent-encoded, starting with "/"), or nothing when the path
// is malformed, leaves `root`, or names no file:
//   "/x"            -> root/x when it is a file
//   "/x/" or "/x"   -> root/x/index.html when x is a folder
//   "/x"            -> root/x.html when x has no extension and root/x is absent
// Symbolic links are followed only while their target stays inside `root`.
std::optional<std::filesystem::path> resolve_static_path(const std::filesystem::path& root,
                                                         const std::string& url_path);

// "text/html; charset=utf-8" for .html, and so on; application/octet-stream when unknown.
std::string content_type_for(const std::filesystem::path& file);

}  // namespace vorda::test_site
