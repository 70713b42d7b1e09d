#include "engine/spelling_rules.h"

#include <algorithm>
#include <string_view>

namespace vorda::shell {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "en_US.UTF-8@euro" → "en_US"; nothing for C, POSIX or text that is not a language tag.
std::string dictionary_name(std::string_view locale) {
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") return {};
    const size_t underscore = locale.find('_');
    const std::string_view language = locale.substr(0, underscore);
    if (language.size() < 2 || language.size() > 3 || !std::all_of(language.begin(), language.end(), is_ascii_letter))
        return {};
    std::string name;
    for (const char c : language) name += static_cast<char>(c | 0x20);
    if (underscore == std::string_view::npos) return name;
    const std::string_view region = locale.substr(underscore + 1);
    if (region.size() < 2 || region.size() > 3 || !std::all_of(region.begin(), region.end(), [](char c) {
            return is_ascii_letter(c) || (c >= '0' && c <= '9');
        }))
        return name;
    name += '_';
    for (const char c : region) name += is_ascii_letter(c) ? static_cast<char>(c & ~0x20) : c;
    return name;
}

const char* non_empty(const char* value) { return value && *value ? value : nullptr; }

}  // namespace

std::vector<std::string> spelling_languages(const LocaleEnv& env) {
    std::vector<std::string> names;
    const auto add = [&names](std::string_view locale) {
        std::string name = dictionary_name(locale);
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    };
    const char* effective = non_empty(env.lc_all);
    if (!effective) effective = non_empty(env.lc_messages);
    if (!effective) effective = non_empty(env.lang);
    const std::string_view base = effective ? std::string_view(effective).substr(0, std::string_view(effective).find_first_of(".@")) : "C";
    const bool c_locale = base == "C" || base == "POSIX";
    if (const char* language = non_empty(env.language); language && !c_locale) {
        std::string_view rest = language;
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            add(rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    if (effective) add(effective);
    if (names.empty()) names.emplace_back("en_US");
    return names;
}

}  // namespace vorda::shell
