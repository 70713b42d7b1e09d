/*
 * Checks that a click on a download notification leads to a file only through a mark handed out
 * for it earlier. Each test asks remember() for a mark, wraps it with click() into a notification
 * event and gives that to clicked_file(), which must answer with the path or with nothing. The
 * marks belong to one DownloadNotes object, so each test starts with its own.
 */
#include "vorda/app/download_notes.h"

#include <gtest/gtest.h>

using namespace vorda;
using Json = shell::Json;

namespace {

// `extra` goes into the notification unchanged, so a case can pass an object with a mark, an
// object with something else, or null.
Json click(const std::string& action, const Json& extra) {
    return {{"actionId", action}, {"inputValue", nullptr}, {"notification", {{"id", 7}, {"extra", extra}}}};
}

}  // namespace

TEST(DownloadNotes, OnlyAClickOnANotificationWithAKnownMarkNamesAFile) {
    app::DownloadNotes notes;
    const std::string mark = notes.remember("/home/u/Downloads/a.txt");
    ASSERT_EQ(mark.size(), 32u);
    // A second download gets a mark of its own, and the first one must still find its file in the
    // table below.
    EXPECT_NE(notes.remember("/home/u/Downloads/b.txt"), mark);

    const struct {
        const char* what;
        Json event;
        std::optional<std::string> file;
    } cases[] = {
        {"a click on it", click("tap", {{"vordaDownload", mark}}), "/home/u/Downloads/a.txt"},
        {"another action", click("reply", {{"vordaDownload", mark}}), std::nullopt},
        {"a mark never given", click("tap", {{"vordaDownload", std::string(32, '0')}}), std::nullopt},
        {"a mark of the wrong type", click("tap", {{"vordaDownload", 1}}), std::nullopt},
        {"a page's notification", click("tap", {{"any", "thing"}}), std::nullopt},
        {"no extra", click("tap", nullptr), std::nullopt},
        {"not an event", Json::array(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(notes.clicked_file(c.event), c.file) << c.what;
}

TEST(DownloadNotes, TheOldestMarksAreForgotten) {
    app::DownloadNotes notes;
    const std::string first = notes.remember("/first");
    std::string last;
    // With `first` this makes kMaxRemembered + 1 marks, so the oldest has to go, while the newest
    // still leads to its path, whose number is kMaxRemembered - 1.
    for (size_t i = 0; i < app::DownloadNotes::kMaxRemembered; ++i) last = notes.remember("/f" + std::to_string(i));
    EXPECT_EQ(notes.clicked_file(click("tap", {{"vordaDownload", first}})), std::nullopt);
    EXPECT_EQ(notes.clicked_file(click("tap", {{"vordaDownload", last}})),
              "/f" + std::to_string(app::DownloadNotes::kMaxRemembered - 1));
}
