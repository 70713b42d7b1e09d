#include <gtest/gtest.h>

#include "engine/spelling_rules.h"

using namespace vorda::shell;

TEST(Spelling, LanguagesFollowTheLocaleVariables) {
    struct Case {
        LocaleEnv env;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{nullptr, nullptr, nullptr, "en_US.UTF-8"}, {"en_US"}},
        {{nullptr, nullptr, nullptr, "de_DE.utf8@euro"}, {"de_DE"}},
        {{nullptr, nullptr, nullptr, "sr_RS@latin"}, {"sr_RS"}},
        {{nullptr, nullptr, nullptr, "fr"}, {"fr"}},
        // LC_ALL over LC_MESSAGES over LANG; empty values count as unset.
        {{nullptr, "pt_BR.UTF-8", "de_DE.UTF-8", "en_GB.UTF-8"}, {"pt_BR"}},
        {{nullptr, "", "de_DE.UTF-8", "en_GB.UTF-8"}, {"de_DE"}},
        {{nullptr, nullptr, "", "en_GB.UTF-8"}, {"en_GB"}},
        // LANGUAGE lists preferences first, then the locale in effect; each name once.
        {{"de:en_GB:de_AT", nullptr, nullptr, "de_DE.UTF-8"}, {"de", "en_GB", "de_AT", "de_DE"}},
        {{"en_US:", nullptr, nullptr, "en_US.UTF-8"}, {"en_US"}},
        // As with translations, LANGUAGE is ignored under the C locale.
        {{"de_DE", nullptr, nullptr, nullptr}, {"en_US"}},
        {{"de_DE", "C.UTF-8", nullptr, "de_DE.UTF-8"}, {"en_US"}},
        {{"de_DE", nullptr, nullptr, "POSIX"}, {"en_US"}},
        // Nothing usable: the default dictionary.
        {{nullptr, nullptr, nullptr, nullptr}, {"en_US"}},
        {{nullptr, nullptr, nullptr, "C"}, {"en_US"}},
        {{nullptr, nullptr, nullptr, "../../etc/passwd"}, {"en_US"}},
        {{nullptr, nullptr, nullptr, "x_Y"}, {"en_US"}},
        // Case as dictionaries are named; a region that is not one is dropped.
        {{nullptr, nullptr, nullptr, "EN_us.UTF-8"}, {"en_US"}},
        {{nullptr, nullptr, nullptr, "es_419.UTF-8"}, {"es_419"}},
        {{nullptr, nullptr, nullptr, "en_/x"}, {"en"}},
    };
    for (const auto& c : cases) {
        const auto show = [](const char* v) { return v ? std::string(v) : std::string("(unset)"); };
        EXPECT_EQ(spelling_languages(c.env), c.expected)
            << "LANGUAGE=" << show(c.env.language) << " LC_ALL=" << show(c.env.lc_all)
            << " LC_MESSAGES=" << show(c.env.lc_messages) << " LANG=" << show(c.env.lang);
    }
}
