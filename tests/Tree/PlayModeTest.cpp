/*
 * Checks how play modes turn written durations into played ones. A mode is a named list of options
 * held by a score, each tied to an event by label or by beat. The timing tests build the same
 * five-event score, define a mode, run compute_timing to resolve the options into intervals and
 * single events, and then call transform or read the messages. That order matters, because
 * transform works from what compute_timing prepared. The error counter, the tabulation and the
 * captured console are shared state, so tests reset or open them just before the step they
 * measure.
 */
#include "TreeTestSupport.h"

#include "Base/Error.h"
#include "Base/Tabulation.h"
#include "Platform/Max/ext_console.h"
#include "Tree/PlayMode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

using host_console::Capture;
using host_console::LineKind;
using namespace tt;

namespace {

// Events: 1 "a" at beat 0, 2 "b" at 1, 3 "c" at 2, 4 "d" at 4, 5 at 8.
struct Labelled {
    Labelled() : score(nullptr, "modes.txt", false, false) {
        Script s(score);
        // An event's beat is the sum of the durations before it: 1, 1 + 1, 1 + 1 + 2 and 1 + 1 + 2
        // + 4 give beats 1, 2, 4 and 8. Changing a duration here shifts the positions that the
        // tests below rely on.
        s.note(60, 1, attrs({label("a")}));
        s.note(62, 1, attrs({label("b")}));
        s.note(64, 2, attrs({label("c")}));
        s.note(65, 4, attrs({label("d")}));
        s.note(67, 1);
        score.finalizeParsing();
    }
    Score score;
};

struct Written {
    const char* word; // "fuzz", "rfuzz" or a plain value
    double value;
    const char* label; // empty: by position
    float position;
    bool at_event; // ":=" or ":"
};

std::list<PlayOption*> options(std::initializer_list<Written> written) {
    std::list<PlayOption*> l;
    int n = 0;
    for (const Written& w : written) {
        PlayOption* o = PlayOption::make(w.word, w.value, line(++n));
        o->label = w.label;
        o->position = w.position;
        o->at_event = w.at_event;
        l.push_back(o);
    }
    return l;
}

PlayMode* define(Score& score, const std::string& name, std::initializer_list<Written> written) {
    // The list is a local, so the score must take the options out of it during the call; tests
    // read them later through the mode. The result is null when the name is already taken in this
    // score.
    auto l = options(written);
    return score.play_modes.define(name, &l, line(1));
}

} // namespace

// Durations as the event player asks for them: (position, written duration) -> used one.
TEST(PlayMode, TransformsDurationsWithTheWrittenNumbers) {
    Labelled f;
    Score& score = f.score;
    // When a label is given, the position -1 is a filler; the second option has an empty label and
    // is found by its beat, 4.
    define(score, "fixed", {{"plain", 0.5, "b", -1, true}, {"fuzz", 2, "", 4, true}});
    // A plain interval from a (value 1) to d (value 3): slope 2 / 4 beats, then the
    // written durations again from d on.
    define(score, "ramp", {{"plain", 1, "a", -1, false}, {"plain", 3, "d", -1, false}});
    // With ":" the option covers everything from b onwards, and the 0 does not cancel the noise:
    // durations are still multiplied by 1 + noise.
    define(score, "noise", {{"fuzz", 0, "b", -1, false}});
    Capture capture;
    reset_global_error_counter();
    std::ostringstream trace;
    // With the verbose flag off nothing may reach the trace, which is checked below.
    score.play_modes.compute_timing(score, false, trace);
    EXPECT_EQ(get_global_error_counter(), 0);
    EXPECT_TRUE(trace.str().empty());

    struct Case {
        const char* mode;
        float position, duration, expected;
    };
    // In the ramp rows the result is the distance from the start of the interval times the slope,
    // so beat 3 gives (3 - 0) * 0.5 = 1.5 although the written duration is 1. For fuzz the beat
    // selects the noise entry: 40 - 2 * 18 = 4 picks the same entry as beat 4.
    const Case cases[] = {
        {"fixed", 1, 1, 0.5f},                                     // replaced at b
        {"fixed", 4, 4, static_cast<float>(4 * (1 - 0.0321 * 2))}, // noise 4, doubled
        {"fixed", 2, 2, 2},                                        // no option at 2
        {"ramp", 2, 2, 1.0f},                                      // (2 - 0) * 0.5
        {"ramp", 3, 1, 1.5f},
        {"ramp", 8, 1, 1},                                       // from d on: as written
        {"noise", 0.5f, 1, 1},                                   // before b
        {"noise", 5, 2, static_cast<float>(2 * (1 - 0.005467))}, // noise 5
        {"noise", 2.5f, 1, static_cast<float>(1 + 0.00184)},     // 2.5 rounds to 3
        {"noise", 40, 1, static_cast<float>(1 - 0.0321)},        // 40 mod 18 is 4
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(
            score.play_modes.transform(*score.play_modes.find(c.mode), c.position, c.duration),
            c.expected)
            << c.mode << " at " << c.position;
    // The capture was opened before the timing, so this covers errors from both compute_timing and
    // the transform calls.
    EXPECT_TRUE(capture.texts(LineKind::error).empty());
}

// Uses a second generator as the reference, so the random durations can be predicted exactly.
TEST(PlayMode, RandomPerturbationsStayPositiveAndContinueTheSequence) {
    Labelled f;
    define(f.score, "r", {{"rfuzz", 0, "a", -1, false}});
    std::ostringstream trace;
    f.score.play_modes.compute_timing(f.score, false, trace);
    // A fresh generator starts in the same state as the score's own. Both must then advance
    // together, one draw for each transform; an additional draw on either side would shift all
    // later comparisons.
    PlayModeNoise same;
    const PlayMode& mode = *f.score.play_modes.find("r");
    for (int k = 0; k < 50; ++k) {
        const float d = f.score.play_modes.transform(mode, 1, 2);
        // The absolute value matters when a draw falls below -1: a draw of -1.2 would give (1 -
        // 1.2) * 2 = -0.4, which becomes 0.4.
        EXPECT_FLOAT_EQ(d, static_cast<float>(std::fabs((1 + same.draw()) * 2)));
        EXPECT_GE(d, 0);
    }
}

TEST(PlayMode, ErrorsAndWarningsOfTheTiming) {
    struct Case {
        std::vector<Written> written;
        // Compared just as zero or non-zero, so it does not pin down how many errors are counted.
        int errors;
        std::vector<std::string> lines; // errors, then warnings
    };
    // Texts are compared in full, so a change of wording must be made here too. Equal values count
    // as a negative interval as well: 3 at b and 3 at beat 4 is rejected, since the value must
    // rise between the two ends. The b to b row has rising values, 1 then 2, and so reaches the
    // check on positions instead.
    const Case cases[] = {
        {{{"plain", 1, "nowhere", -1, true}},
         0,
         {"WARNING: m: label nowhere does not exist (ignored)."}},
        {{{"plain", 1, "", 3, true}},
         0,
         {"WARNING: m: position 3.000000 does not correspond to an event (ignored)."}},
        // A bare ":" has no event: position -1.
        {{{"plain", 1, "", -1, true}},
         0,
         {"WARNING: m: position -1.000000 does not correspond to an event (ignored)."}},
        {{{"fuzz", 1, "", 0, false}}, 1, {"m: unrecognized event  0.000000"}},
        {{{"plain", 3, "b", -1, false}, {"plain", 1, "d", -1, false}},
         1,
         {"m: negative interval between event b and d"}},
        {{{"plain", 3, "b", -1, false}, {"plain", 3, "", 4, false}},
         1,
         {"m: negative interval between events b and event ate position 4.000000"}},
        {{{"plain", 3, "", 1, false}, {"plain", 1, "d", -1, false}},
         1,
         {"m: negative interval between event at position 1.000000 and event d"}},
        {{{"plain", 3, "", 1, false}, {"plain", 1, "", 4, false}},
         1,
         {"m: negative interval between events at position 1.000000 and 4.000000"}},
        {{{"plain", 1, "b", -1, false}, {"plain", 2, "b", -1, false}},
         1,
         {"m: empty interval from b to b (the second event must come later)"}},
        {{{"plain", -2, "b", -1, true}},
         1,
         {"m: duration -2.000000 at b is not a duration (negative, infinite or NaN)"}},
    };
    for (const Case& c : cases) {
        // A new score for each case lets the name "m" be defined again.
        Labelled f;
        std::list<PlayOption*> l;
        int n = 0;
        for (const Written& w : c.written) {
            PlayOption* o = PlayOption::make(w.word, w.value, line(++n));
            o->label = w.label;
            o->position = w.position;
            o->at_event = w.at_event;
            l.push_back(o);
        }
        f.score.play_modes.define("m", &l, line(1));
        // Opened after define, so that the messages seen come from the timing alone.
        Capture capture;
        reset_global_error_counter();
        std::ostringstream trace;
        f.score.play_modes.compute_timing(f.score, false, trace);
        EXPECT_EQ(get_global_error_counter() > 0, c.errors > 0) << c.lines.front();
        std::vector<std::string> seen = capture.texts(LineKind::error);
        // Keeps the first error at most. The min stops resize from growing an empty list with a
        // blank string, which would break the cases that expect warnings alone.
        seen.resize(std::min<size_t>(seen.size(), 1));
        // Ordinary posts are skipped; warnings are appended after the error, matching the order of
        // the expected lines.
        for (const std::string& p : capture.texts(LineKind::post))
            if (p.rfind("WARNING", 0) == 0) seen.push_back(p);
        EXPECT_EQ(seen, c.lines);
    }
}

TEST(PlayMode, NamesArePerScoreAndDefinedOnce) {
    Labelled one, two;
    EXPECT_NE(define(one.score, "m", {{"plain", 1, "b", -1, true}}), nullptr);
    Capture capture;
    reset_global_error_counter();
    // The second definition is refused with a null result and a counted error.
    EXPECT_EQ(define(one.score, "m", {{"plain", 2, "b", -1, true}}), nullptr);
    EXPECT_EQ(capture.texts(LineKind::error).front(), "@playmode: m is already defined");
    EXPECT_GT(get_global_error_counter(), 0);
    // Another score's table is untouched by this one's definitions and resets.
    EXPECT_NE(define(two.score, "m", {{"plain", 3, "b", -1, true}}), nullptr);
    one.score.play_modes.reset();
    EXPECT_EQ(one.score.play_modes.find("m"), nullptr);
    ASSERT_NE(two.score.play_modes.find("m"), nullptr);
    // The value 3 was written for the second score alone, so finding it shows that the entry is
    // not one of the first score's, which used 1 and 2.
    EXPECT_EQ(two.score.play_modes.find("m")->options.front()->value, 3);
}

// Timing sorts the intervals by beat, so a at 0 comes before d at 4 whatever the order in which
// they were written. If the lookup chose the interval of a at beat 5, the result would be random
// instead of the fixed noise value.
TEST(PlayMode, OutOfOrderIntervalsAndRepeatedTiming) {
    Labelled f;
    // Written d first, then a: the lookup still finds the interval before each position.
    define(f.score, "m", {{"fuzz", 0, "d", -1, false}, {"rfuzz", 0, "a", -1, false}});
    std::ostringstream trace;
    f.score.play_modes.compute_timing(f.score, false, trace);
    f.score.play_modes.compute_timing(f.score, false, trace);
    const PlayMode& mode = *f.score.play_modes.find("m");
    ASSERT_EQ(mode.intervals.size(), 2u); // a second timing does not append again
    EXPECT_EQ(mode.intervals[0]->label, "a");
    // At beat 5 the fuzz of d applies: noise[5].
    EXPECT_FLOAT_EQ(f.score.play_modes.transform(mode, 5, 1), static_cast<float>(1 - 0.005467));
}

// In the intervals line each pair is a starting beat and a slope: from a to d it is (3 - 1) / (4 -
// 0) = 0.5, and the last interval, with no end, shows -1. The 0.5 after b is the duration written
// with ":=", not a slope.
TEST(PlayMode, VerboseListing) {
    Labelled f;
    define(f.score, "m",
           {{"plain", 0.5, "b", -1, true},
            {"plain", 1, "a", -1, false},
            {"plain", 3, "d", -1, false}});
    // The indentation is global and may be left over from other output; the expected text needs it
    // to start from zero.
    tab = Tabulation();
    std::ostringstream trace;
    f.score.play_modes.compute_timing(f.score, true, trace);
    EXPECT_EQ(trace.str(), "Play Modes:\n"
                           "        m\n"
                           "        intervals(2): 0: 0.5 4: -1 \n"
                           "        events(1): b := 0.5, \n"
                           "\n");
}
