#pragma once

#include <string>
#include <vector>

namespace vorda::shell {

// The user's locale settings as the environment gives them (null when unset).
struct LocaleEnv {
    const char* language = nullptr;  // LANGUAGE: a colon-separated list of preferences
    const char* lc_all = nullptr;
    const char* lc_messages = nullptr;
    const char* lang = nullptr;
};

// The spelling dictionaries for the user's languages, in order of preference, named as the
// system's dictionaries are ("en_US", "de_DE", "pt_BR"): the locale's encoding and modifier are
// dropped, and the C and POSIX locales name no language. LANGUAGE comes first, as for the
// desktop's own translations (it is ignored when the locale in effect is C), then the locale in
// effect (LC_ALL, else LC_MESSAGES, else LANG). "en_US" when none names a language.
std::vector<std::string> spelling_languages(const LocaleEnv& env);

}  // namespace vorda::shell
