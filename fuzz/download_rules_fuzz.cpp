// Fuzzes the download rules with what a server or page sends: the suggested file name, the
// Content-Disposition value and the response facts.
//
// First byte: the try number for numbered_file_name (0 to 255, and a large one when it is 255);
// second byte: status class and flags for response_action. The rest is the suggested name and,
// the same bytes, the Content-Disposition value.
//
// Checked: a safe name is never empty, ".", "..", never holds '/', '\', NUL or another control
// character, no "..", no leading dot or space, no trailing space, is valid UTF-8 of at most
// kMaxFileNameBytes, and is safe already (made safe again it stays the same); a numbered name
// keeps those rules, has its number, and differs from the next number's; the
// disposition check ignores case and leading blanks and sees parameters after "attachment";
// an error status is always shown, and only the site's own responses are saved.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "check.h"
#include "downloads/download_rules.h"

using namespace vorda::shell;

namespace {

bool valid_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        uint32_t value = 0;
        if (c < 0x80) length = 1, value = c;
        else if (c >= 0xC2 && c <= 0xDF) length = 2, value = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) length = 3, value = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) length = 4, value = c & 0x07;
        else return false;
        if (i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            value = (value << 6) | (next & 0x3F);
        }
        if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
            (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// The rules every name for the Downloads folder keeps; nullptr when it does, else the broken one.
const char* broken_rule(std::string_view name) {
    if (name.empty()) return "empty name";
    if (name == "." || name == "..") return "a name that is a directory entry";
    if (name.size() > kMaxFileNameBytes) return "name too long";
    if (!valid_utf8(name)) return "name not valid UTF-8";
    if (name.find("..") != std::string_view::npos) return "name with a run of dots";
    if (name.front() == '.' || name.front() == ' ' || name.front() == '\t') return "name with a leading dot or blank";
    if (name.back() == ' ' || name.back() == '\t') return "name with a trailing blank";
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '/' || c == '\\') return "name with a path separator";
        if (c < 0x20 || c == 0x7F) return "name with a control character";
        if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F)
            return "name with a C1 control character";
    }
    return nullptr;
}

void check_name(std::string_view input, const std::string& name, const char* which) {
    if (const char* rule = broken_rule(name)) {
        std::fprintf(stderr, "%s: ", which);
        fail(rule, input, name);
    }
}

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const unsigned n = data[0] == 255 ? 4'000'000'000u : data[0];
    const std::uint8_t facts_byte = data[1];
    const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);

    const std::string safe = safe_file_name(input);
    check_name(input, safe, "safe_file_name");
    if (safe_file_name(safe) != safe) fail("a safe name changes when made safe again", input, safe);
    // Only the last component counts: anything before a separator is dropped.
    if (safe_file_name("dir/" + std::string(input)) != safe) fail("a directory before the name changes it", input, safe);

    if (n > 0) {
        const std::string numbered = numbered_file_name(safe, n);
        check_name(input, numbered, "numbered_file_name");
        if (numbered.find(" (" + std::to_string(n) + ")") == std::string::npos)
            fail("a numbered name lacks its number", input, numbered);
        // (It may equal the name itself: a long name's cut can drop a number the name had.)
        if (numbered == numbered_file_name(safe, n + 1)) fail("two tries give the same name", input, numbered);
    } else if (numbered_file_name(safe, 0) != safe) {
        fail("the first try is not the name itself", input, safe);
    }

    // Content-Disposition: the same answer in any case and after blanks; "attachment" itself
    // answers yes, with or without parameters.
    const bool attachment = is_attachment_disposition(input);
    std::string upper(input);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (is_attachment_disposition(upper) != attachment) fail("the disposition check depends on case", input, upper);
    if (is_attachment_disposition(" \t" + std::string(input)) != attachment)
        fail("the disposition check depends on leading blanks", input, "");
    if (attachment) {
        size_t start = 0;
        while (start < input.size() && blank(input[start])) ++start;
        std::string word(input.substr(start, 10));
        for (char& c : word)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (word != "attachment") fail("a disposition that is not \"attachment\" saves", input, word);
    }
    if (!is_attachment_disposition("attachment;" + std::string(input)))
        fail("parameters after \"attachment\" hide it", input, "");

    static constexpr int kStatuses[] = {200, 204, 206, 301, 399, 400, 404, 500, 599, 0};
    ResponseFacts facts;
    facts.status = kStatuses[(facts_byte >> 3) % std::size(kStatuses)];
    facts.attachment = attachment || (facts_byte & 1);
    facts.can_show = facts_byte & 2;
    facts.from_site = facts_byte & 4;
    const ResponseAction action = response_action(facts);
    if (facts.status >= 400 && action != ResponseAction::Show) fail("an error status is not shown", input, "");
    if (action == ResponseAction::Download && !facts.from_site) fail("another origin's response is saved", input, "");
    if (action == ResponseAction::Refuse && facts.from_site) fail("the site's response is refused", input, "");
    if (facts.status < 400 && (facts.attachment || !facts.can_show) && action == ResponseAction::Show)
        fail("a response to be saved is shown", input, "");
    return 0;
}
