// The URL parser against the web-platform-tests data, read in place from VORDA_WPT_DIR.
#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include <iostream>
#include <map>
#include <sstream>

#include "test_data.h"
#include "vorda/url/url.h"

namespace vorda::url {
namespace {

TEST(UrlWpt, EveryUrlTestDataCasePasses) {
    WPT_LOAD_OR_SKIP(cases, "urltestdata.json");
    EXPECT_EQ(test::run_url_cases(cases, "urltestdata.json"), 0);
}

// ICU before Unicode 16 carries older UTS #46 mapping data. These inputs changed status in
// Unicode 15.1 (U+1E9E now maps to U+00DF instead of "ss") and Unicode 16 (U+180E and U+206B
// became ignored, U+04C0, U+2183 and U+2F868 became mapped). With such an ICU they are
// listed as known differences, checked to still differ (so that the entry is noticed when the
// system ICU is upgraded), and every other case must pass.
bool idna_data_before_unicode_16() {
    UVersionInfo version;
    u_getUnicodeVersion(version);
    return version[0] < 16;
}

const std::map<std::string, std::string>& known_idna_data_differences() {
    static const std::map<std::string, std::string> differences = {
        {"look\u180Eout.net", "U+180E is disallowed before Unicode 16, ignored from 16"},
        {"look\u206Bout.net", "U+206B is disallowed before Unicode 16, ignored from 16"},
        {"\u04C0.com", "U+04C0 is disallowed before Unicode 16, mapped from 16"},
        {"\U0002F868.com", "U+2F868 is disallowed before Unicode 16, mapped to U+36FC from 16"},
        {"\u2183.com", "U+2183 is disallowed before Unicode 16, mapped from 16"},
        {"\u1E9E.com", "U+1E9E maps to \"ss\" before Unicode 15.1, to U+00DF from 15.1"},
        {"\u1E9E.foo.com", "U+1E9E maps to \"ss\" before Unicode 15.1, to U+00DF from 15.1"},
    };
    return differences;
}

std::string escape_non_ascii(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            out.push_back(utf8[i++]);
            continue;
        }
        const int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
        char32_t cp = b & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        i += 1 + extra;
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(cp));
        out += buf;
    }
    return out;
}

// toascii.json: each input, put in the host of an https URL, either fails to parse or comes out
// as the expected ASCII host.
TEST(UrlWpt, EveryToAsciiCasePasses) {
    WPT_LOAD_OR_SKIP(cases, "toascii.json");
    int passed = 0;
    int failed = 0;
    int known_differences = 0;
    std::ostringstream failures;
    for (const auto& entry : cases) {
        if (!entry.is_object()) continue;
        const auto input = entry.at("input").get<std::string>();
        const auto url = parse("https://" + input + "/x");
        std::string reason;
        if (entry.at("output").is_null()) {
            if (url) reason = "expected failure, got host \"" + url->host() + "\"";
        } else {
            const auto expected = entry.at("output").get<std::string>();
            if (!url) {
                reason = "expected \"" + expected + "\", got failure";
            } else if (url->host() != expected || url->hostname() != expected ||
                       url->pathname() != "/x") {
                reason = "expected \"" + expected + "\", got host \"" + url->host() +
                         "\" pathname \"" + url->pathname() + "\"";
            }
        }
        const auto& known = known_idna_data_differences();
        const auto it = known.find(input);
        if (idna_data_before_unicode_16() && it != known.end()) {
            ++known_differences;
            if (reason.empty()) {
                ++failed;
                failures << "  input " << entry.at("input").dump()
                         << ": passes now; remove it from the known differences\n";
            } else {
                std::cout << "[ toascii.json ] known difference of this ICU's IDNA data: "
                          << escape_non_ascii(input) << ": " << it->second << " (" << reason
                          << ")\n";
            }
            continue;
        }
        if (reason.empty()) {
            ++passed;
        } else {
            ++failed;
            failures << "  input " << entry.at("input").dump() << ": " << reason << "\n";
        }
    }
    std::cout << "[ toascii.json ] " << passed << " of " << (passed + failed + known_differences)
              << " cases pass, " << known_differences
              << " known differences of the system ICU's Unicode data\n";
    if (failed != 0) std::cout << "[ toascii.json ] failing cases:\n" << failures.str();
    EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace vorda::url
