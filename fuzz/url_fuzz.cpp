// Fuzzes the URL parser: parsing never crashes (ASan/UBSan watch memory and undefined
// behaviour), and serializing a parsed URL and parsing it again gives the same URL. The URL
// pattern and form-urlencoded parsers get the same input for crash checking.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "vorda/url/form_urlencoded.h"
#include "vorda/url/url.h"
#include "vorda/url/url_pattern.h"

namespace {

void fail(const char* what, std::string_view input, const std::string& first,
          const std::string& second) {
    std::fprintf(stderr, "%s\n  input: %.*s\n  href:  %s\n  again: %s\n", what,
                 static_cast<int>(input.size()), input.data(), first.c_str(), second.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorda::url;
    if (size == 0) return 0;
    // The first byte picks a base URL, so that relative resolution is fuzzed too.
    static const Url bases[] = {
        *parse("https://user:pw@site.example:8443/a/b/c?q#f"),
        *parse("file:///C:/dir/file"),
        *parse("vorda://AUTH/path?x"),
        *parse("about:blank"),
    };
    const std::uint8_t selector = data[0];
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    const Url* base = (selector & 0x80) ? nullptr : &bases[selector % 4];

    const auto url = parse(input, base);
    if (url) {
        const std::string href = url->href();
        (void)url->origin();
        (void)url->host();
        const auto again = parse(href);
        if (!again) fail("a serialized URL does not parse again", input, href, "(failure)");
        if (again->href() != href)
            fail("parse(serialize(parse(x))) differs", input, href, again->href());
        if (!(*again == *url)) fail("the reparsed URL record differs", input, href, again->href());
    }

    const auto pattern = UrlPattern::build(input);
    if (const auto* p = std::get_if<UrlPattern>(&pattern); p && url) (void)p->test(*url);
    (void)parse_form_urlencoded(input);
    return 0;
}
