#include "vorda/base/i18n.h"

#include <gtest/gtest.h>

using namespace vorda::base;

TEST(Translations, FillPutsEachValueInPlaceAndNeverMoreThanItHas) {
    struct Case {
        std::string_view text;
        std::initializer_list<std::string_view> values;
        std::string out;
    };
    const Case cases[] = {
        {"Downloaded %s", {"a.pdf"}, "Downloaded a.pdf"},
        {"%s of %s", {"3", "12"}, "3 of 12"},
        {"100%% of %s", {"x"}, "100% of x"},
        // A value is put in as it is: a directive inside it is not read again.
        {"%s and %s", {"%s", "b"}, "%s and b"},
        // A translation with more directives than values leaves the extra ones out, and an
        // unknown directive or a lone % at the end stays as it stands.
        {"%s %s %s", {"a"}, "a  "},
        {"%d items, %n", {"a"}, "%d items, %n"},
        {"ends in %", {}, "ends in %"},
        {"no directive", {"unused"}, "no directive"},
    };
    for (const auto& c : cases) EXPECT_EQ(fill(c.text, c.values), c.out) << c.text;
}

TEST(Translations, WithoutACatalogTheEnglishTextComesBack) {
    // This process never bound the app's catalog.
    EXPECT_STREQ(tr("No matches"), "No matches");
    EXPECT_STREQ(tr_plural("%s unread", "%s unread", 5), "%s unread");
    EXPECT_STREQ(tr_context("document language", "en"), "en");
    EXPECT_EQ(text_language(), "en");
}
