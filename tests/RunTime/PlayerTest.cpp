/*
 * Plays a two-note score through the core's play commands in simulated time and compares the
 * journaled messages, with their dates, to the expected ones. The tests load the score into a
 * fresh Performance, start playing, then move the clock in small steps, because due messages go
 * out as advance_to runs. The last two tests call corvala_playmode directly, with arguments it
 * refuses or corrects, and look for the report.
 */
#include "RoadTestSupport.h"

#include "RunTime/Core/CoreExecutionRoad.h"
#include "RunTime/Execution/EventPlayer.h"

#include <cmath>
#include <cstdio>

namespace {

using road::Performance;

// Beat 0 sends a, beat 0.5 sends b and beat 1 sends c; the tempo put in for %s turns these beats
// into seconds.
const char* const two_notes = "BPM %s\n"
                              "NOTE 60 1.0 e1\n"
                              "    print a\n"
                              "    0.5 print b\n"
                              "NOTE 62 1.0 e2\n"
                              "    print c\n";

// The filled text must fit in 256 bytes, or snprintf cuts off the end of the score.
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
    // At 120 BPM a beat lasts 0.5 s, so b at beat 0.5 is due at 0.25 s and c at beat 1 at 0.5 s.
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
        // The cast gives null for another kind of road, so both pointers are asserted before the
        // player is used.
        auto* r = dynamic_cast<CoreExecutionRoad*>(&p.core->road());
        ASSERT_TRUE(r && r->player());
        EXPECT_TRUE(r->player()->is_zombie());
    }
}

struct Command {
    double at; // seconds
    const char* name;
    // NaN marks the absence because 0 is a real argument, as in playfrombeat 0.
    double argument; // NaN: none
};

TEST(PlayerTest, PlayCommandsPlayTheirSpan) {
    const double none = std::nan("");
    struct Case {
        const char* name;
        std::vector<Command> commands;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a second play starts again from the top with a new time origin",
         {{0, "play", none}, {0.3, "play", none}},
         {"print@0 a", "print@0 a", "print@0.5 b", "print@1 c"}},
        {"play to a beat stops after the last event up to it",
         {{0, "playtobeat", 0.5}},
         {"print@0 a", "print@0.5 b"}},
        {"play from a beat replays silently up to it, then plays on",
         {{0, "playfrombeat", 1}},
         {"print@1 c"}},
        {"play from beat 0 is play",
         {{0, "playfrombeat", 0}},
         {"print@0 a", "print@0.5 b", "print@1 c"}},
        {"stop ends the play",
         {{0, "play", none}, {0.7, "stop", none}},
         {"print@0 a", "print@0.5 b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Performance p;
        ASSERT_TRUE(p.load(with_tempo("60")));
        std::size_t next = 0;
        for (int step = 0; step <= 60; ++step) {
            const double t = step * 0.05;
            p.advance_to(t);
            // The clock moves first, so messages due by t go out before a command of that date.
            // The 1e-9 lets a command run on its step even if step * 0.05 rounds to just below its
            // date.
            while (next < c.commands.size() && c.commands[next].at <= t + 1e-9) {
                const Command& k = c.commands[next++];
                std::vector<Value> args;
                if (!std::isnan(k.argument)) args.push_back(road::num(k.argument));
                EXPECT_TRUE(p.command(k.name, args)) << k.name;
            }
        }
        EXPECT_EQ(p.sent, c.expected);
    }
}

TEST(PlayerTest, ABackwardSpanIsRefused) {
    Performance p;
    ASSERT_TRUE(p.load(with_tempo("60")));
    p.core->corvala_playmode(4.0, 2.0, "", true);
    EXPECT_TRUE(p.reported("Cannot play backward from 4 to 2."));
    EXPECT_EQ(p.core->event_status(), eStopped);
    EXPECT_EQ(p.live(), 0u);
}

TEST(PlayerTest, AnUnknownPlayModeFallsBackToTheDefault) {
    Performance p;
    ASSERT_TRUE(p.load(with_tempo("60")));
    // The end of -1 lies before the start, yet it is not refused as a backward span: the score
    // plays through to c.
    p.core->corvala_playmode(0.0, -1.0, "nosuch", true);
    EXPECT_TRUE(p.reported("Non existent play mode nosuch, switch to default play mode"));
    for (double t = 0.05; t <= 2.0; t += 0.05)
        p.advance_to(t);
    EXPECT_EQ(p.sent, (std::vector<std::string>{"print@0 a", "print@0.5 b", "print@1 c"}));
}

} // namespace
