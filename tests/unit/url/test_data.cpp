/*
 * Reads JSON case files for the URL tests and judges parser results against them. load_json
 * replaces lone surrogate escapes in the raw text before nlohmann parses it, and load_wpt adds a
 * check that the file exists so that a caller can skip. run_url_cases hands each object entry to
 * check_url_case, which returns nothing on agreement or a text listing the mismatches, and turns
 * those into printed totals and a failure count. Nothing is shared between calls except the
 * environment, which is read anew each time.
 */
#include "test_data.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vorda::url::test {

namespace {

// The length test comes first so that the loop never indexes past the end, and the cast is needed
// because isxdigit is undefined for negative char values.
bool is_hex4(const std::string& s, std::size_t pos) {
    if (pos + 4 > s.size()) return false;
    for (std::size_t i = pos; i < pos + 4; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

// Call only after is_hex4 has accepted pos: stoul throws when it finds no digits, and would accept
// a sign or leading spaces.
unsigned hex4(const std::string& s, std::size_t pos) {
    return static_cast<unsigned>(std::stoul(s.substr(pos, 4), nullptr, 16));
}

std::string replace_lone_surrogates(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out.push_back(text[i]);
            continue;
        }
        if (text[i + 1] != 'u' || !is_hex4(text, i + 2)) {
            // Any other escape pair is copied whole so that "\\u" is not misread.
            out.append(text, i, 2);
            // Together with the loop's own increment this moves past both characters.
            ++i;
            continue;
        }
        const unsigned unit = hex4(text, i + 2);
        // A pair spans twelve characters, i to i + 11. is_hex4 must stay ahead of the hex4 calls,
        // which rely on it.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 11 < text.size() && text[i + 6] == '\\' &&
            text[i + 7] == 'u' && is_hex4(text, i + 8) && hex4(text, i + 8) >= 0xDC00 &&
            hex4(text, i + 8) <= 0xDFFF) {
            out.append(text, i, 12);
            i += 11;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // Only this escape is consumed, so whatever follows, even another surrogate, is judged
            // by itself in the next round.
            out += "\\uFFFD";
            i += 5;
        } else {
            out.append(text, i, 6);
            i += 5;
        }
    }
    return out;
}

}  // namespace

std::filesystem::path wpt_dir() {
    // The environment may point elsewhere than the configured folder (for one run).
    if (const char* dir = std::getenv("VORDA_WPT_DIR"); dir != nullptr && *dir != '\0') return dir;
    return VORDA_WPT_DIR;
}
std::filesystem::path own_cases_dir() {
    return VORDA_URL_CASES_DIR;
}

bool running_in_ci() {
    const char* ci = std::getenv("CI");
    // Only the exact text true counts, so CI=1 is treated as a local run.
    return ci != nullptr && std::string(ci) == "true";
}

nlohmann::json load_json(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

std::optional<nlohmann::json> load_wpt(const std::string& name) {
    const auto file = wpt_dir() / name;
    // Only a missing file gives nullopt; one that exists but cannot be read or parsed throws from
    // load_json.
    if (!std::filesystem::exists(file)) return std::nullopt;
    return load_json(file);
}

std::string missing_wpt_message(const std::string& name) {
    return "web-platform-tests data not found: " + (wpt_dir() / name).string() +
           ". Put urltestdata.json, toascii.json and urlpatterntestdata.json from the "
           "web-platform-tests url/resources and urlpattern/resources folders there, or point "
           "the VORDA_WPT_DIR cache variable at the folder holding them.";
}

}  // namespace vorda::url::test

#include <iostream>

#include "vorda/url/url.h"

namespace vorda::url::test {

std::optional<std::string> check_url_case(const nlohmann::json& entry) {
    const std::string input = entry.at("input").get<std::string>();
    std::optional<Url> base;
    const bool has_base = entry.contains("base") && !entry.at("base").is_null();
    if (has_base) base = parse(entry.at("base").get<std::string>());
    const bool expect_failure = entry.value("failure", false);

    std::optional<Url> url;
    // With a base that failed to parse, url stays empty. That satisfies a case expecting failure
    // and is reported separately below otherwise.
    if (!has_base || base) url = parse(input, base ? &*base : nullptr);
    if (expect_failure) {
        if (url) return "expected failure, parsed as " + url->href();
        return std::nullopt;
    }
    if (has_base && !base) return "the base did not parse";
    if (!url) return "expected " + entry.value("href", std::string("a URL")) + ", got failure";

    struct Component {
        const char* name;
        std::string actual;
    };
    const Component components[] = {
        {"href", url->href()},         {"origin", url->origin()},     {"protocol", url->protocol()},
        {"username", url->username()}, {"password", url->password()}, {"host", url->host()},
        {"hostname", url->hostname()}, {"port", url->port()},         {"pathname", url->pathname()},
        {"search", url->search()},     {"hash", url->hash()},
    };
    std::string reason;
    for (const auto& c : components) {
        // A case need not list every component; the absent ones go unchecked.
        if (!entry.contains(c.name)) continue;
        const auto expected = entry.at(c.name).get<std::string>();
        if (expected != c.actual) {
            reason += std::string(reason.empty() ? "" : "; ") + c.name + " expected \"" + expected +
                      "\" got \"" + c.actual + "\"";
        }
    }
    if (entry.contains("has_host") && entry.at("has_host").get<bool>() != url->has_host()) {
        reason += std::string(reason.empty() ? "" : "; ") + "has_host expected " +
                  (entry.at("has_host").get<bool>() ? "true" : "false");
    }
    if (reason.empty()) return std::nullopt;
    return reason;
}

int run_url_cases(const nlohmann::json& cases, const std::string& label) {
    int passed = 0;
    int failed = 0;
    // Collected first so that the totals print above the list.
    std::ostringstream failures;
    for (const auto& entry : cases) {
        if (!entry.is_object()) continue;  // Comment strings.
        const auto reason = check_url_case(entry);
        if (!reason) {
            ++passed;
            continue;
        }
        ++failed;
        failures << "  input " << entry.at("input").dump();
        if (entry.contains("base") && !entry.at("base").is_null())
            failures << " base " << entry.at("base").dump();
        failures << ": " << *reason << "\n";
    }
    std::cout << "[ " << label << " ] " << passed << " of " << (passed + failed) << " cases pass\n";
    if (failed != 0) std::cout << "[ " << label << " ] failing cases:\n" << failures.str();
    return failed;
}

}  // namespace vorda::url::test
