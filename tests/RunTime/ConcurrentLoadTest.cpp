// Two instances load scores at once on two threads, sound and damaged ones in turn: each
// parse keeps its semantic values to itself, a damaged load frees what it built, and every
// sound load reads the same score.
#include "Base/ReportContext.h"
#include "Parser/parsedriver.h"
#include "Platform/Max/ext_console.h"
#include "RunTime/Core/CorvalaCore.h"
#include "Tree/Score.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const sound = "$count := 0\n"
                          "NOTE 60 1/2 e1\n"
                          "  synth note 60 100\n"
                          "  group g @tight {\n    1/2 synth pan $count\n  }\n"
                          "CHORD (60 64 67) 1 @hook\n"
                          "  if ($count > 3) { lights flash } else { print low $count }\n"
                          "TRILL (62 (64 65)) 0.75 \"t\"\n"
                          "  loop l 1/4 {\n    click $count\n  } until ($count > 8)\n"
                          "NOTE C4 1\n"
                          "  whenever ($count = 4) {\n    lights off\n  } during [1 #]\n";

// Broken inside a group, inside a loop and inside a message line.
const char* const damaged = "NOTE 60 1\n"
                            "  group g { 1/2 synth pan ( }\n"
                            "  loop l 1/4 { click $x := } \n"
                            "NOTE 62 1\n  synth note ) 100\n";

struct Outcome {
    std::vector<std::size_t> sound_events;
    int damaged_loaded = 0;
};

void load_in_turn(Outcome& out) {
    corvala_core core;
    // Each instance counts its own errors: the damaged loads of one thread must not fail
    // the sound loads of the other.
    ReportContextGuard report(&core);
    for (int i = 0; i < 20; ++i) {
        ParseDriver driver;
        driver.core = &core;
        if (auto score = driver.parse_string(sound))
            out.sound_events.push_back(score->events().size());
        else
            out.sound_events.push_back(0);
        ParseDriver other;
        other.core = &core;
        if (other.parse_string(damaged)) ++out.damaged_loaded;
    }
}

TEST(ConcurrentLoad, TwoInstancesLoadAtOnceOnTwoThreads) {
    host_console::set_echo(false);
    Outcome a, b;
    std::thread ta(load_in_turn, std::ref(a)), tb(load_in_turn, std::ref(b));
    ta.join();
    tb.join();
    ASSERT_EQ(a.sound_events.size(), 20u);
    EXPECT_GT(a.sound_events[0], 4u);
    EXPECT_EQ(a.sound_events, std::vector<std::size_t>(20, a.sound_events[0]));
    EXPECT_EQ(b.sound_events, a.sound_events);
    EXPECT_EQ(a.damaged_loaded, 0);
    EXPECT_EQ(b.damaged_loaded, 0);
}

} // namespace
