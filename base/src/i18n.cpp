#include "vorda/base/i18n.h"

#include <libintl.h>

#include <glib.h>

#include "vorda/base/process.h"

namespace vorda::base {

void bind_translations(const std::string& folder) {
    if (folder.empty()) return;
    bindtextdomain(kTextDomain, folder.c_str());
    bind_textdomain_codeset(kTextDomain, "UTF-8");
}

std::string translations_folder() {
    std::string folder = executable_of();
    if (folder.empty()) return {};
    folder.erase(folder.rfind('/') + 1);
    for (const char* candidate : {"locale", "../share/locale"}) {
        const std::string path = folder + candidate;
        if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) return path;
    }
    return {};
}

const char* tr(const char* text) {
    return dgettext(kTextDomain, text);
}

const char* tr_plural(const char* singular, const char* plural, unsigned long count) {
    return dngettext(kTextDomain, singular, plural, count);
}

std::string fill(std::string_view text, std::initializer_list<std::string_view> values) {
    std::string out;
    out.reserve(text.size());
    auto next = values.begin();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char directive = text[++i];
        if (directive == '%') {
            out += '%';
        } else if (directive == 's') {
            if (next != values.end()) out += *next++;
        } else {
            out += '%';
            out += directive;
        }
    }
    return out;
}

const char* tr_context(const char* context, const char* text) {
    // A catalog keeps a text of a context under the context, an EOT byte and the text.
    const std::string key = std::string(context) + '\004' + text;
    const char* translated = dgettext(kTextDomain, key.c_str());
    return translated == key.c_str() ? text : translated;
}

std::string text_language() {
    // Translators: the language tag (BCP 47) of this translation's language, such as "de" or
    // "pt-BR"; the app's own pages are marked with it.
    return tr_context("document language", "en");
}

}  // namespace vorda::base
