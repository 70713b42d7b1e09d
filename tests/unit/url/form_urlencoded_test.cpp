/*
 * Checks parse_form_urlencoded for the exact pairs in order, first against a JSON case file and
 * then on a raw byte.
 */
#include <gtest/gtest.h>

#include "test_data.h"
#include "vorda/url/form_urlencoded.h"

namespace vorda::url {
namespace {

TEST(FormUrlencoded, OwnCasesPass) {
    const auto cases = test::load_json(test::own_cases_dir() / "form_urlencoded_cases.json");
    int ran = 0;
    for (const auto& entry : cases) {
        if (!entry.is_object()) continue;
        ++ran;
        FormPairs expected;
        for (const auto& pair : entry.at("output")) expected.emplace_back(pair[0], pair[1]);
        EXPECT_EQ(parse_form_urlencoded(entry.at("input").get<std::string>()), expected)
            << "input " << entry.at("input").dump();
    }
    // A file without object entries would otherwise pass untested.
    EXPECT_GT(ran, 0);
}

TEST(FormUrlencoded, RawInvalidUtf8IsReplaced) {
    const FormPairs expected = {{"k",
                                 "\xEF\xBF\xBD"
                                 "x"}};
    // 0xC3 needs a continuation byte, which x is not, so x is kept.
    EXPECT_EQ(parse_form_urlencoded("k=\xC3x"), expected);
}

}  // namespace
}  // namespace vorda::url
