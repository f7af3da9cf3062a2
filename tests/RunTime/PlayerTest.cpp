#include "RoadTestSupport.h"

#include "RunTime/CoreExecutionRoad.h"
#include "RunTime/EventPlayer.h"

namespace {

using road::Performance;

const char* const two_notes = "BPM %s\n"
                              "NOTE 60 1.0 e1\n"
                              "    print a\n"
                              "    0.5 print b\n"
                              "NOTE 62 1.0 e2\n"
                              "    print c\n";

std::string with_tempo(const char* bpm) {
    char text[256];
    std::snprintf(text, sizeof text, two_notes, bpm);
    return text;
}

TEST(PlayerTest, PlayDeliversEachActionAtItsDateInScoreTempo) {
    struct Case {
        const char* bpm;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"60", {"print@0 a", "print@0.5 b", "print@1 c"}},
        {"120", {"print@0 a", "print@0.25 b", "print@0.5 c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpm);
        Performance p;
        ASSERT_TRUE(p.load(with_tempo(c.bpm)));
        ASSERT_TRUE(p.command("play"));
        EXPECT_EQ(p.core->time_status(), tNormal);
        EXPECT_EQ(p.core->event_status(), ePlayer);
        for (double t = 0.05; t <= 3.0; t += 0.05)
            p.advance_to(t);
        EXPECT_EQ(p.sent, c.expected);
        // Only the ended player is left, kept as the transport's play timer.
        EXPECT_EQ(p.live(), 1u);
        auto* r = dynamic_cast<CoreExecutionRoad*>(&p.core->road());
        ASSERT_TRUE(r && r->player());
        EXPECT_TRUE(r->player()->is_zombie());
    }
}

} // namespace
