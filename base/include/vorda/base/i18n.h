#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// The app's own words in the user's language. Texts are looked up in the app's own message
// catalog (never in the process's default domain, which the toolkit and the engine share), at
// the time they are used: a lookup before `bind_translations` gives the English text back.
//
// Marking: `tr("...")` translates a literal where it stands; `N_("...")` only marks one for the
// catalog (tables), to be passed through `tr` where it is used; `tr_plural` picks the form for a
// count, `tr_context` keeps a text apart by a context. The catalog's template is extracted from
// these names (po/, `vorda-pot`).
#define N_(text) text

namespace vorda::base {

// The catalog's name: the package name, as its files are installed
// (share/locale/<language>/LC_MESSAGES/vorda-desktop.mo).
inline constexpr const char* kTextDomain = "vorda-desktop";

// Points the catalog at `folder` (a locale tree: <folder>/<language>/LC_MESSAGES/<domain>.mo),
// its texts handed out as UTF-8 whatever the locale's own character set.
void bind_translations(const std::string& folder);

// The locale tree the app's catalogs are read from: `locale/` beside the executable (a build
// tree), else `../share/locale` from the executable's folder (an installed prefix, moved as a
// whole or not); empty when neither holds one.
std::string translations_folder();

const char* tr(const char* text);
const char* tr_plural(const char* singular, const char* plural, unsigned long count);
// A text whose English is ambiguous, kept apart in the catalog by `context`.
const char* tr_context(const char* context, const char* text);

// `text` with each "%s" replaced by the next of `values` in order and "%%" by "%". Unlike printf,
// a translation with more directives than values, or a stray one, cannot read what is not there:
// a directive without a value is left out.
std::string fill(std::string_view text, std::initializer_list<std::string_view> values);

// The language the app's texts are in now, as a document language tag ("de", "en"): the
// catalog's own answer for it, so that a page and its words never disagree.
std::string text_language();

}  // namespace vorda::base
