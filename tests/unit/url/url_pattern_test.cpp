// URL patterns: the web-platform-tests cases that use only the supported syntax, our own cases
// in the same shape, and the refusal of unsupported syntax.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "test_data.h"
#include "vorda/url/url_pattern.h"

namespace vorda::url {
namespace {

struct RunCounts {
    int ran = 0;
    int passed = 0;
    int unsupported = 0;
    std::ostringstream failures;
};

// Drops each escaping backslash and keeps the character after it, so a\.b becomes a.b and a
// doubled backslash becomes one. A lone backslash at the end has nothing to escape and is kept.
std::string unescape_pattern(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        out.push_back(s[i]);
    }
    return out;
}

// Returns the reason a case fails, empty when it passes. Sets `skipped` when the case uses
// something this subset does not offer.
std::string run_pattern_case(const nlohmann::json& entry, bool& skipped) {
    // A skip also returns an empty reason, so the caller must look at skipped before reading an
    // empty result as a pass.
    skipped = false;
    const auto& pattern_args = entry.at("pattern");
    // Only a single constructor string is offered: no init dictionary, base URL or options.
    if (pattern_args.size() != 1 || !pattern_args[0].is_string()) {
        skipped = true;
        return {};
    }
    const bool expect_error = entry.contains("expected_obj") && entry.at("expected_obj") == "error";
    auto built = UrlPattern::build(pattern_args[0].get<std::string>());
    if (const auto* error = std::get_if<PatternError>(&built)) {
        // Unsupported is tested before expect_error, so a pattern outside the subset is skipped
        // even where the case expects an error; only another kind of refusal can satisfy such a
        // case.
        if (error->kind == PatternError::Kind::Unsupported) {
            skipped = true;
            return {};
        }
        return expect_error ? std::string{} : "refused as invalid: " + error->message;
    }
    if (expect_error) return "expected the pattern to be refused, it was built";
    const auto& pattern = std::get<UrlPattern>(built);

    std::string reason;
    const auto add = [&reason](const std::string& r) {
        reason += (reason.empty() ? "" : "; ") + r;
    };
    if (entry.contains("expected_obj") && entry.at("expected_obj").is_object()) {
        // Relies on the PatternComponent values running from 0 to kPatternComponentCount - 1
        // without gaps.
        for (std::size_t i = 0; i < kPatternComponentCount; ++i) {
            const auto component = static_cast<PatternComponent>(i);
            const std::string name(component_name(component));
            if (!entry.at("expected_obj").contains(name)) continue;
            // The case file writes literal special characters with a backslash, whereas
            // component_pattern is compared in its bare form.
            const auto expected =
                unescape_pattern(entry.at("expected_obj").at(name).get<std::string>());
            if (pattern.component_pattern(component) != expected) {
                add(name + " pattern expected \"" + expected + "\" got \"" +
                    pattern.component_pattern(component) + "\"");
            }
        }
    }
    if (!entry.contains("inputs")) return reason;
    const auto& inputs = entry.at("inputs");
    // The order matters: inputs[0] may be read only once the array is known not to be empty, and
    // inputs[1] only when the size is two, because indexing a const JSON array out of range is
    // undefined.
    if (inputs.empty() || inputs.size() > 2 || !inputs[0].is_string() ||
        (inputs.size() == 2 && !inputs[1].is_string()) || entry.at("expected_match") == "error") {
        // Matching an init dictionary is not offered.
        skipped = true;
        // Component mismatches noted so far are dropped too, since the caller ignores the reason
        // of a skipped case.
        return {};
    }
    // base is only a view, so base_text is declared outside the if block to stay alive until exec
    // has run.
    std::optional<std::string_view> base;
    std::string base_text;
    if (inputs.size() == 2) {
        base_text = inputs[1].get<std::string>();
        base = base_text;
    }
    const auto match = pattern.exec(inputs[0].get<std::string>(), base);
    const auto& expected = entry.at("expected_match");
    // A null expected_match means that the input must not match; mismatches from the built pattern
    // still count.
    if (expected.is_null()) {
        if (match) add("expected no match, matched");
        return reason;
    }
    if (!match) {
        add("expected a match, got none");
        return reason;
    }
    for (std::size_t i = 0; i < kPatternComponentCount; ++i) {
        const auto component = static_cast<PatternComponent>(i);
        const std::string name(component_name(component));
        // The values for a component that the case leaves out: empty input, and groups {"0": ""}
        // as if a lone wildcard had captured the empty string. A component listed in
        // exactly_empty_components keeps groups as {} instead.
        std::string expected_input;
        nlohmann::json expected_groups = nlohmann::json::object();
        if (expected.contains(name)) {
            expected_input = expected.at(name).at("input").get<std::string>();
            expected_groups = expected.at(name).at("groups");
        } else {
            bool exactly_empty = false;
            for (const auto& e : entry.value("exactly_empty_components", nlohmann::json::array())) {
                exactly_empty = exactly_empty || e == name;
            }
            if (!exactly_empty) expected_groups["0"] = "";
        }
        const auto& actual = (*match)[component];
        // The expected groups are an object keyed by position, so the captures a and b become
        // {"0": "a", "1": "b"} before comparison.
        nlohmann::json actual_groups = nlohmann::json::object();
        for (std::size_t g = 0; g < actual.groups.size(); ++g)
            actual_groups[std::to_string(g)] = actual.groups[g];
        if (actual.input != expected_input || actual_groups != expected_groups) {
            add(name + " expected " + expected_input + " " + expected_groups.dump() + " got " +
                actual.input + " " + actual_groups.dump());
        }
    }
    return reason;
}

void run_pattern_cases(const nlohmann::json& cases, const std::string& label, int& ran,
                       int& skipped_count, int& failed) {
    // The counts are reset here, so a caller's earlier totals are lost. Skipped cases count in
    // skipped_count alone, never in ran.
    ran = skipped_count = failed = 0;
    std::ostringstream failures;
    for (const auto& entry : cases) {
        if (!entry.is_object()) continue;
        bool skipped = false;
        const auto reason = run_pattern_case(entry, skipped);
        if (skipped) {
            ++skipped_count;
            continue;
        }
        ++ran;
        if (!reason.empty()) {
            ++failed;
            failures << "  pattern " << entry.at("pattern").dump() << " inputs "
                     << entry.value("inputs", nlohmann::json::array()).dump() << ": " << reason
                     << "\n";
        }
    }
    std::cout << "[ " << label << " ] ran " << ran << " cases, " << (ran - failed)
              << " pass; skipped " << skipped_count << " as unsupported\n";
    if (failed != 0) std::cout << "[ " << label << " ] failing cases:\n" << failures.str();
}

TEST(UrlPatternWpt, SupportedCasesPass) {
    WPT_LOAD_OR_SKIP(cases, "urlpatterntestdata.json");
    int ran = 0, skipped = 0, failed = 0;
    run_pattern_cases(cases, "urlpatterntestdata.json", ran, skipped, failed);
    // Guards against a run in which every case was skipped, where failed would be 0 as well.
    EXPECT_GT(ran, 0);
    EXPECT_EQ(failed, 0);
}

TEST(UrlPattern, OwnCasesPass) {
    const auto cases = test::load_json(test::own_cases_dir() / "urlpattern_cases.json");
    int ran = 0, skipped = 0, failed = 0;
    run_pattern_cases(cases, "urlpattern_cases.json", ran, skipped, failed);
    // Our own cases use only what the product builds: none may be skipped.
    EXPECT_EQ(skipped, 0);
    EXPECT_EQ(failed, 0);
}

TEST(UrlPattern, UnsupportedSyntaxIsRefusedWhenBuilt) {
    const char* const patterns[] = {
        "https://site.example/:id",    "https://site.example/(\\d+)",  "https://site.example/*?",
        "https://site.example/a+",     "https://{www.}?site.example/", "https://site.example/\\*",
        "https://:sub.site.example/*", "http{s}://site.example/*",
    };
    for (const char* p : patterns) {
        const auto built = UrlPattern::build(p);
        const auto* error = std::get_if<PatternError>(&built);
        ASSERT_NE(error, nullptr) << p;
        EXPECT_EQ(error->kind, PatternError::Kind::Unsupported) << p;
    }
}

TEST(UrlPattern, InvalidPatternsAreRefused) {
    // Each must be refused as Invalid, not Unsupported, as run_pattern_case treats the two
    // differently. Port 99999 is above the maximum of 65535, and a scheme cannot hold a space.
    const char* const patterns[] = {
        "/relative/*",             // No scheme and no base URL.
        "https://exa mple.com/*",  // A forbidden host code point.
        "https://site.example:99999/*",
        "ht tp://site.example/*",
    };
    for (const char* p : patterns) {
        const auto built = UrlPattern::build(p);
        const auto* error = std::get_if<PatternError>(&built);
        ASSERT_NE(error, nullptr) << p;
        EXPECT_EQ(error->kind, PatternError::Kind::Invalid) << p;
    }
}

TEST(UrlPattern, WildcardCapturesAreGreedyFromTheLeft) {
    const auto built = UrlPattern::build("https://site.example/*/x/*");
    // std::get throws if the pattern was refused, which fails the test.
    const auto& pattern = std::get<UrlPattern>(built);
    const auto match = pattern.exec("https://site.example/a/x/b/x/c");
    ASSERT_TRUE(match);
    // The path /a/x/b/x/c could split at either /x/. The first wildcard takes the longest text
    // that still lets the rest match, giving a/x/b and c rather than a and b/x/c.
    EXPECT_EQ((*match)[PatternComponent::Pathname].groups,
              (std::vector<std::string>{"a/x/b", "c"}));
    EXPECT_FALSE(pattern.test("https://site.example/a/y/b"));
}

}  // namespace
}  // namespace vorda::url
