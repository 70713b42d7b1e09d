// The intake of a start's arguments and the event it raises.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "vorda/deep_link/intake.h"

namespace vorda::deep_link {
namespace {

// Feeds argument lists to a DeepLinkService and checks the two results of an accepted link: the
// event handed to the callback and the links the service then reports as current. The fixture's
// callback stores every event in m_emitted, so a test calls scan_arguments and then compares that
// record with current_hrefs(). A refused list shows up as no new event, and the current links stay
// as they were.
struct Emitted {
    std::string event;
    nlohmann::json payload;
};

class IntakeTest : public ::testing::Test {
protected:
    // Declared before m_service because the service's callback writes into it: it is built first
    // and destroyed last.
    std::vector<Emitted> m_emitted;
    DeepLinkService m_service{{"vorda"},
                              [this](const std::string& event, const nlohmann::json& payload) {
                                  m_emitted.push_back({event, payload});
                              }};

    std::vector<std::string> current_hrefs() const {
        std::vector<std::string> hrefs;
        for (const auto& link : m_service.current_links()) hrefs.push_back(link.href());
        return hrefs;
    }
};

TEST_F(IntakeTest, TakesExactlyOneLinkOfAConfiguredScheme) {
    const std::string program = "/opt/vorda/vorda";
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> announced;
    };
    const std::vector<Case> cases = {
        {{program, "vorda://auth?code=x"}, "vorda://auth?code=x"},
        {{program, "VORDA://auth?code=x"}, "vorda://auth?code=x"},
        {{program, "  vorda://auth?code=x\n"}, "vorda://auth?code=x"},
        {{program, "vorda:auth"}, "vorda:auth"},
        {{program, "--flag", "vorda://auth?code=x"}, std::nullopt},
        {{program, "vorda://auth?code=x", "vorda://auth?code=y"}, std::nullopt},
        {{program}, std::nullopt},
        {{}, std::nullopt},
        {{program, "other:x"}, std::nullopt},
        {{program, "https://app.vorda.example/"}, std::nullopt},
        {{program, "vordax://auth"}, std::nullopt},
        {{program, "not a url"}, std::nullopt},
        {{program, ""}, std::nullopt},
        {{program, "vorda://[bad"}, std::nullopt},
        {{program, "vorda://auth?code=" + std::string(kMaxLinkBytes, 'x')}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Two of the lists have no second element to show, and the cut at 40 characters keeps the
        // oversized link out of the trace.
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1].substr(0, 40) : "(short list)");
        // One service handles all cases, so the record is emptied to let the size check below
        // count this case alone.
        m_emitted.clear();
        m_service.scan_arguments(c.args);
        if (!c.announced) {
            EXPECT_TRUE(m_emitted.empty());
            continue;
        }
        ASSERT_EQ(m_emitted.size(), 1u);
        EXPECT_EQ(m_emitted[0].event, "deep-link://new-url");
        EXPECT_EQ(m_emitted[0].payload, nlohmann::json::array({*c.announced}));
        EXPECT_EQ(m_emitted[0].payload.dump(), "[\"" + *c.announced + "\"]");
        EXPECT_EQ(current_hrefs(), std::vector<std::string>{*c.announced});
    }
}

TEST_F(IntakeTest, EachAcceptedLinkReplacesTheCurrentLinks) {
    EXPECT_TRUE(current_hrefs().empty());
    m_service.scan_arguments({"vorda", "vorda://auth?code=first"});
    m_service.scan_arguments({"vorda", "vorda://auth?code=second"});
    EXPECT_EQ(current_hrefs(), std::vector<std::string>{"vorda://auth?code=second"});
    // Lists that carry no link leave the last one in place.
    m_service.scan_arguments({"vorda"});
    m_service.scan_arguments({"vorda", "other:x"});
    EXPECT_EQ(current_hrefs(), std::vector<std::string>{"vorda://auth?code=second"});
    // Four more lists after the empty start, but only the two with a link raised an event.
    EXPECT_EQ(m_emitted.size(), 2u);
}

TEST(IntakeSchemes, OnlyTheConfiguredSchemesCount) {
    int emitted = 0;
    DeepLinkService none({}, [&](const std::string&, const nlohmann::json&) { ++emitted; });
    none.scan_arguments({"p", "vorda://auth"});
    EXPECT_EQ(emitted, 0);

    DeepLinkService two({"first", "second"},
                        [&](const std::string&, const nlohmann::json&) { ++emitted; });
    two.scan_arguments({"p", "second:x"});
    two.scan_arguments({"p", "first:x"});
    two.scan_arguments({"p", "third:x"});
    EXPECT_EQ(emitted, 2);
    // A listener may read the service it hears from without deadlocking.
    DeepLinkService* self = nullptr;
    size_t seen = 0;
    // The callback sees one link, so the service has stored the new link before it tells the
    // listener.
    DeepLinkService reentrant({"vorda"}, [&](const std::string&, const nlohmann::json&) {
        seen = self->current_links().size();
    });
    // Must be set before scan_arguments, since the callback dereferences it during that call.
    self = &reentrant;
    reentrant.scan_arguments({"p", "vorda://x"});
    EXPECT_EQ(seen, 1u);
}

}  // namespace
}  // namespace vorda::deep_link
