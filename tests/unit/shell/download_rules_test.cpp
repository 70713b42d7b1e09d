#include "downloads/download_rules.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorda::shell;

namespace {

// Steps from lead byte to lead byte, so a character split by a cut shows as a missing or misplaced
// continuation byte. Nothing beyond this structure is checked.
bool valid_utf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        // A zero length must end the walk here, or i would never advance.
        if (length == 0 || i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

}  // namespace

TEST(DownloadNames, SuggestedNamesAreMadeSafe) {
    // Each byte that is not valid UTF-8 becomes an underscore, but a control character becomes
    // just one however long it is, as \xc2\x85 does. The NUL row gives its length because the text
    // would otherwise end at the NUL.
    const struct {
        std::string suggested;
        std::string safe;
    } cases[] = {
        {"report.csv", "report.csv"},
        {"../../.bashrc", "bashrc"},
        {"..", "download"},
        {"...", "download"},
        {"", "download"},
        {"/", "download"},
        {"a/b\\c.txt", "c.txt"},
        {"C:\\Users\\x\\evil.exe", "evil.exe"},
        {".hidden", "hidden"},
        {" . .x", "x"},
        {"name  ", "name"},
        {"a..b...c.txt", "a.b.c.txt"},
        {std::string("tab\there\nnl\x7f.txt"), "tab_here_nl_.txt"},
        {std::string("nul\0x", 5), "nul_x"},
        {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
        {"bad\xff\xfe.txt", "bad__.txt"},
        {"overlong\xc0\xaf.txt", "overlong__.txt"},
        {"c1\xc2\x85.txt", "c1_.txt"},
        {"\xe2\x82", "__"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.suggested), c.safe) << c.suggested;
}

TEST(DownloadNames, LongNamesKeepTheirExtensionAndWholeCharacters) {
    // 300 bytes of two-byte characters and an extension: cut to 255 bytes, on a boundary.
    std::string stem;
    for (int i = 0; i < 150; ++i) stem += "\xc3\xa9";
    const std::string safe = safe_file_name(stem + ".pdf");
    EXPECT_LE(safe.size(), kMaxFileNameBytes);
    // The extension leaves 251 bytes, room for 125 two-byte characters, so the name has 250 + 4 =
    // 254 bytes, one under the limit.
    EXPECT_GE(safe.size(), kMaxFileNameBytes - 1);
    EXPECT_TRUE(valid_utf8(safe));
    EXPECT_EQ(safe.substr(safe.size() - 4), ".pdf");

    const std::string plain = safe_file_name(std::string(400, 'x'));
    EXPECT_EQ(plain, std::string(255, 'x'));

    // A numbered name of a name at the limit still fits.
    const std::string numbered = numbered_file_name(safe, 12);
    // A 250-byte stem plus the 9 bytes of " (12).pdf" would be 259, so the stem is cut again.
    EXPECT_LE(numbered.size(), kMaxFileNameBytes);
    EXPECT_TRUE(valid_utf8(numbered));
    EXPECT_EQ(numbered.substr(numbered.size() - 9), " (12).pdf");
}

TEST(DownloadNames, ACutLeavesNoDotOrBlankAtItsEnd) {
    // Where a long name is cut, a dot left at the end would run into the extension's (".."),
    // and a blank would end the name.
    const struct {
        const char* what;
        std::string suggested;
        unsigned n;
        std::string expected;
    } cases[] = {
        {"stem cut after a dot", std::string(250, 'a') + "." + std::string(50, 'b') + ".pdf", 0,
         std::string(250, 'a') + ".pdf"},
        {"stem cut after dots and blanks", std::string(248, 'a') + ". ." + std::string(50, 'b') + ".pdf", 0,
         std::string(248, 'a') + ".pdf"},
        {"no extension, cut after a blank", std::string(254, 'x') + " " + std::string(10, 'y'), 0, std::string(254, 'x')},
        {"long extension cut after a blank", "a." + std::string(252, 'b') + " " + std::string(50, 'c'), 0,
         "a." + std::string(252, 'b')},
        {"number after a stem cut at a blank", std::string(246, 'x') + " yyyy.pdf", 1,
         std::string(246, 'x') + " (1).pdf"},
        {"number after a stem cut at a dot", std::string(246, 'x') + ".yyyy.pdf", 1,
         std::string(246, 'x') + " (1).pdf"},
    };
    for (const auto& c : cases) {
        // Row one leaves 251 bytes before .pdf: 250 letters and a dot, which goes. In the last two
        // rows " (1).pdf" takes 8 of 255 bytes and leaves 247: 246 letters and a blank or dot,
        // which goes.
        const std::string name = numbered_file_name(safe_file_name(c.suggested), c.n);
        EXPECT_EQ(name, c.expected) << c.what;
        EXPECT_EQ(name.find(".."), std::string::npos) << c.what;
        EXPECT_NE(name.back(), ' ') << c.what;
    }
}

// The number goes before .tar.gz as a whole, while a.b.c splits at its last dot; a name's closing
// dot starts no extension.
TEST(DownloadNames, NumbersGoBeforeTheExtension) {
    const struct {
        std::string name;
        unsigned n;
        std::string numbered;
    } cases[] = {
        {"report.csv", 0, "report.csv"},
        {"report.csv", 1, "report (1).csv"},
        {"report.csv", 2, "report (2).csv"},
        {"notes", 1, "notes (1)"},
        {"bashrc", 3, "bashrc (3)"},
        {"archive.tar.gz", 1, "archive (1).tar.gz"},
        {"name.", 1, "name. (1)"},
        {"a.b.c", 1, "a.b (1).c"},
    };
    for (const auto& c : cases) EXPECT_EQ(numbered_file_name(c.name, c.n), c.numbered) << c.name << " " << c.n;
}

// Just the word before the first semicolon counts, with case and surrounding blanks ignored; a
// parameter that says attachment, or a longer word, does not match.
TEST(DownloadResponses, AttachmentDispositionIsRecognised) {
    const struct {
        std::string value;
        bool attachment;
    } cases[] = {
        {"attachment", true},
        {"attachment; filename=\"a.txt\"", true},
        {"  ATTACHMENT ;filename=a", true},
        {"inline", false},
        {"inline; filename=attachment", false},
        {"attachments", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_attachment_disposition(c.value), c.attachment) << c.value;
}

// An error status wins, so an attachment sent with 404 is shown. Otherwise a response that can be
// shown and is no attachment is shown, whoever sent it; the rest is saved from the site and
// refused from elsewhere.
TEST(DownloadResponses, ErrorsAreShownAndOnlyTheSiteSaves) {
    using A = ResponseAction;
    const struct {
        ResponseFacts facts;
        ResponseAction action;
    } cases[] = {
        {{200, false, true, true}, A::Show},
        {{200, true, true, true}, A::Download},
        {{200, false, false, true}, A::Download},
        {{200, true, false, false}, A::Refuse},
        {{200, false, false, false}, A::Refuse},
        {{200, false, true, false}, A::Show},
        {{404, true, true, true}, A::Show},
        {{500, false, false, true}, A::Show},
        {{404, true, false, false}, A::Show},
        {{204, true, true, true}, A::Download},
    };
    for (const auto& c : cases)
        EXPECT_EQ(response_action(c.facts), c.action)
            << c.facts.status << " attachment " << c.facts.attachment << " can_show " << c.facts.can_show << " site "
            << c.facts.from_site;
}

TEST(DownloadResponses, AnotherOriginSavesWhatWasAskedFor) {
    using A = ResponseAction;
    const struct {
        ResponseFacts facts;
        ResponseAction action;
    } cases[] = {
        {{200, true, true, false, true}, A::Download},
        {{200, false, false, false, true}, A::Download},
        {{200, true, true, false, false}, A::Refuse},
        // Asked for or not, what the engine shows stays shown and an error page is never saved.
        {{200, false, true, false, true}, A::Show},
        {{404, true, false, false, true}, A::Show},
    };
    for (const auto& c : cases)
        EXPECT_EQ(response_action(c.facts), c.action)
            << c.facts.status << " attachment " << c.facts.attachment << " can_show " << c.facts.can_show;
}
