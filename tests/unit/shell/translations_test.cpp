// The app's own words in German, read from this build's compiled catalog: what a user with a
// German desktop sees on the problem pages, in the questions and on the find bar.
#include <gio/gio.h>
#include <locale.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "permissions/permission_store_rules.h"
#include "recovery/recovery_rules.h"
#include "vorda/base/i18n.h"

using namespace vorda;
using namespace vorda::shell;
using namespace std::chrono_literals;

namespace {

// Switches the process to German for one test, with this build's catalogs bound, and back.
class InGerman : public ::testing::Test {
protected:
    void SetUp() override {
        const char* before = setlocale(LC_ALL, nullptr);
        m_before = before ? before : "C";
        if (!setlocale(LC_ALL, "de_DE.UTF-8")) {
            const char* ci = std::getenv("CI");
            if (ci && std::string(ci) == "true")
                FAIL() << "the locale de_DE.UTF-8 is missing (scripts/install-deps.sh makes it)";
            GTEST_SKIP()
                << "the locale de_DE.UTF-8 is missing here (scripts/install-deps.sh makes it)";
        }
        base::bind_translations(VORDA_TEST_LOCALE_TREE);
    }
    void TearDown() override { setlocale(LC_ALL, m_before.c_str()); }

private:
    std::string m_before;
};

}  // namespace

TEST_F(InGerman, ProblemPagesAreInTheUsersLanguageAndSaySo) {
    recovery::ProblemPage page;
    page.kind = recovery::ProblemKind::Unreachable;
    page.site = "site.example";
    page.detail = *recovery::unreachable_reason("g-io-error-quark", G_IO_ERROR_CONNECTION_REFUSED);
    page.target = "https://site.example/app";
    page.next_try = 4s;
    const std::string html = recovery::render(page);
    EXPECT_NE(html.find("<html lang=\"de\">"), std::string::npos);
    EXPECT_NE(html.find("<h1>Die Seite ist nicht erreichbar</h1>"), std::string::npos);
    EXPECT_NE(html.find("Die Seite hat die Verbindung abgelehnt."), std::string::npos);
    EXPECT_NE(html.find(">Erneut versuchen</button>"), std::string::npos);
    // The countdown's words go to the page's script as strings.
    EXPECT_NE(html.find("const tryingIn = \"Neuer Versuch in %s s\";"), std::string::npos) << html;
    EXPECT_EQ(html.find("__"), std::string::npos) << "a placeholder was left";

    EXPECT_EQ(recovery::insecure_reason(G_TLS_CERTIFICATE_EXPIRED | G_TLS_CERTIFICATE_BAD_IDENTITY),
              "Die Seite konnte nicht nachweisen, wer sie ist: ihr Zertifikat gehört zu einer "
              "anderen Seite; ihr "
              "Zertifikat ist abgelaufen.");
}

TEST_F(InGerman, DeviceQuestionsNameTheSiteInAWholeSentence) {
    EXPECT_EQ(permission_question("app.example.org", PermissionKind::Microphone),
              "app.example.org möchte Ihr Mikrofon verwenden");
    EXPECT_EQ(permission_question("app.example.org", PermissionKind::CameraAndMicrophone),
              "app.example.org möchte Ihre Kamera und Ihr Mikrofon verwenden");
    EXPECT_EQ(base::text_language(), "de");
    EXPECT_EQ(base::fill(base::tr_plural("%s unread", "%s unread", 3), {"3"}), "3 ungelesen");
}

TEST(Translations, TheEnglishPageSaysEnglish) {
    recovery::ProblemPage page;
    page.kind = recovery::ProblemKind::Stopped;
    page.site = "site.example";
    page.target = "https://site.example/app";
    const std::string html = recovery::render(page);
    EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(html.find("const tryingNow = \"Trying again…\";"), std::string::npos);
}
