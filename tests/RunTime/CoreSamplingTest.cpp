/*
 * Exercises the queries by which a host reads the position and speed of a map variable relative to
 * a running instance. The first such request on a started score creates a sampling record and
 * registers a function at the end of logical instants, which refreshes the record as time
 * advances; later requests read from it. Most tests therefore load, start and advance the score
 * before they ask. Other tests take the one-shot queries, the reset of the record, polling from a
 * second thread, and the speed rule on records filled by hand.
 */
#include "RoadTestSupport.h"

#include "Exp/Environment/SamplingRecord.h"
#include "Exp/Maps/NewInterpolatedMap.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <utility>

namespace {

using road::Performance;

// $m climbs 2 per beat; the group keeps its own instance in $exe and a loop ends an instant
// every quarter beat, so the record is refreshed as time goes.
const char* const sampled_score = "BPM 60\n"
                                  "$m := NIM { 0 0, 10 20 }\n"
                                  "$k := 7\n"
                                  "group G {\n"
                                  "    $exe := $MYSELF\n"
                                  "    loop 0.25 { $tick := 1 }\n"
                                  "}\n"
                                  "NOTE 60 4.0 e1\n"
                                  "NOTE 62 4.0 e2\n"
                                  "NOTE 64 4.0 e3\n";

// The sampled score started and played up to `beat`.
::testing::AssertionResult played_to(Performance& p, double beat) {
    // Load, start and advance must come in this order. The first step that fails is returned with
    // its reason, which the ASSERT_TRUE of the calling test then prints.
    if (!p.load(sampled_score)) return ::testing::AssertionFailure() << "the score did not load";
    if (!p.command("start", {road::text("")}))
        return ::testing::AssertionFailure() << "start was refused";
    p.advance_to(beat);
    return ::testing::AssertionSuccess();
}

// A straight segment from (x0, y0) that reaches y1 at x0 + width. For example line(0, 0, 10, 30)
// climbs 3 per unit, and equal y0 and y1 give a flat one.
sim_t line(double x0, double y0, double width, double y1) {
    return sim_t(new ScalarInterpolatedMap(IT_LINEAR, x0, y0, width, y1));
}

} // namespace

TEST(CoreSampling, GettersWithoutAScoreAnswerMinusOneAndSayWhy) {
    Performance p;
    std::string nim = "m", exe = "exe";
    EXPECT_EQ(p.core->get_nim_speed(0.002, nim, exe, false), -1.0);
    // The pair differs from the single values: its position is 0.0 and only its speed is -1.0.
    EXPECT_EQ(p.core->get_nim_pos_and_speed(0.002, nim, exe, false), std::make_pair(0.0, -1.0));
    EXPECT_EQ(p.core->get_nim_val(nim, exe), -1.0);
    EXPECT_EQ(p.core->get_exe_pos(0.0, exe), -1.0);
    EXPECT_EQ(p.core->get_nim_val_init(0.0, nim), -1.0);
    for (const char* getter : {"get_nim_speed", "get_nim_pos_and_speed", "get_nim_val",
                               "get_exe_pos", "get_nim_val_init"})
        EXPECT_TRUE(
            p.reported(std::string("Ignore message '") + getter + "' until a score is loaded"))
            << getter;
    EXPECT_FALSE(p.core->sampling_record());
}

// Checks the same variables early and two beats on, so that values frozen at the first request
// would fail.
TEST(CoreSampling, APolledMapFollowsTheInstanceBetweenInstants) {
    Performance p;
    ASSERT_TRUE(played_to(p, 0.1));
    std::string nim = "m", exe = "exe";
    // The first request fills the record as an instant of its own and registers its
    // end-of-instant function; the map and its first position come with it.
    auto first = p.core->get_nim_pos_and_speed(0.002, nim, exe, false);
    EXPECT_TRUE(p.genv()->callback_at_end_logical_instant(13));
    auto r = p.core->sampling_record();
    ASSERT_TRUE(r);
    // The names were given without the dollar sign, and the record keeps them with it.
    EXPECT_EQ(r->map_var, "$m");
    EXPECT_EQ(r->exe_var, "$exe");
    // At BPM 60 the instance is at beat 0.1, and $m climbs 2 per beat: 0.1 * 2 = 0.2.
    EXPECT_NEAR(first.first, 0.2, 0.01);
    EXPECT_NEAR(first.second, 0.5, 0.01);

    // Two beats later the loop's instants have refreshed it: $m at beat 2 is 4, and it
    // takes 0.5 s of its own progress per unit; the reference moves as the instance.
    p.advance_to(2.0);
    auto later = p.core->get_nim_pos_and_speed(0.002, nim, exe, false);
    EXPECT_NEAR(later.first, 4.0, 0.05);
    EXPECT_NEAR(later.second, 0.5, 0.01);
    auto with_reference = p.core->get_nim_pos_and_speed(0.002, nim, exe, true);
    EXPECT_NEAR(with_reference.second, 1.0, 0.01);
    EXPECT_NEAR(p.core->get_nim_speed(0.002, nim, exe, false), 0.5, 0.01);
    EXPECT_TRUE(p.genv()->callback_at_end_logical_instant(11));

    // The one-shot queries.
    std::string bare = "exe";
    // The first argument is a delay added to the present position: at beat 2 and BPM 60, one
    // second more gives 3.
    EXPECT_NEAR(p.core->get_exe_pos(0.0, bare), 2.0, 1e-6);
    EXPECT_NEAR(p.core->get_exe_pos(1.0, bare), 3.0, 1e-6);
    // Here the map is read at the given point and not at the instance's position: 2.5 * 2 = 5.
    EXPECT_NEAR(p.core->get_nim_val_init(2.5, nim), 5.0, 1e-9);
    EXPECT_FALSE(p.reported("bad argument"));
}

// $k holds the integer 7 and serves as the wrong kind of value in either place, while "nothing" is
// not defined at all. A new Performance for each row keeps the reports apart.
TEST(CoreSampling, BadVariablesAreReportedAndAnswerMinusOne) {
    struct Case {
        const char* nim;
        const char* exe;
        const char* report;
    };
    const Case cases[] = {
        {"k", "exe", "expect a NIM got a"},
        {"m", "k", "expect a exe got a"},
        {"m", "nothing", "expect a exe got a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        Performance p;
        ASSERT_TRUE(played_to(p, 0.5));
        std::string nim = c.nim, exe = c.exe;
        // With a score playing, a bad variable makes both halves -1.0, unlike the 0.0 position
        // given when no score is loaded.
        EXPECT_EQ(p.core->get_nim_pos_and_speed(0.002, nim, exe, false),
                  std::make_pair(-1.0, -1.0));
        EXPECT_TRUE(p.reported(
            std::string("bad argument in 'non_protected_update_sampling_data': ") + c.report));
        // The record itself is created even though the request failed, but it holds no map.
        EXPECT_FALSE(p.core->sampling_record()->has_map());
    }
}

TEST(CoreSampling, OneShotQueriesOfBadVariables) {
    Performance p;
    ASSERT_TRUE(played_to(p, 0.5));
    std::string undefined = "nowhere", integer = "$k";
    // An undefined instance variable is no error.
    EXPECT_EQ(p.core->get_exe_pos(0.0, undefined), -1.0);
    // Has to stand before the query with the integer variable, whose report contains this same
    // text.
    EXPECT_FALSE(p.reported("get_exe_pos"));
    EXPECT_EQ(p.core->get_exe_pos(0.0, integer), -1.0);
    EXPECT_TRUE(p.reported("bad argument in 'get_exe_pos': expect a exe got a"));
    EXPECT_EQ(p.core->get_nim_val_init(0.0, integer), -1.0);
    EXPECT_TRUE(p.reported("bad argument in 'get_nim_val_init': expect a NIM got a"));
    p.genv()->set_musician_bpm_from_nim_var("$k");
    EXPECT_TRUE(p.reported("bad argument in 'set_musician_bpm_sim': expect a NIM got a"));
}

// Calls the speed computation directly on records built here, so the expected values are exact and
// depend on no played score or clock.
TEST(CoreSampling, TheSpeedRuleOnGivenMaps) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        sim_t a, b;
        bool f;
        // Row one: from t = 1 to 1.5 the instance map goes from 1 to 1.5, which F doubles to 2 and
        // 3, so one unit takes 0.5 s. Row two: in the same step the reference gains 1.5 against
        // 0.5 for the instance, a ratio of 3. In the row with the short reference, the map ends at
        // 1.2, before 1.5, so the first rule applies again.
        double expected;
    };
    // F doubles its argument; the step is 0.5 s at t = 1 and the history is empty (ratio 1).
    const Case cases[] = {
        {"own progress without the flag", line(0, 0, 10, 10), line(0, 0, 10, 30), false, 0.5},
        {"reference over instance with the flag", line(0, 0, 10, 10), line(0, 0, 10, 30), true,
         3.0},
        {"a flat instance map is infinitely fast", line(0, 3, 10, 3), line(0, 0, 10, 30), true,
         inf},
        {"a flat reference falls back to own progress", line(0, 0, 10, 10), line(0, 1, 10, 1), true,
         0.5},
        {"a reference ending before t + h falls back", line(0, 0, 10, 10), line(0, 0, 1.2, 3.6),
         true, 0.5},
        {"no own progress without the flag is infinite", line(0, 3, 10, 3), line(0, 0, 10, 30),
         false, inf},
    };
    Performance p;
    auto doubled = std::make_shared<NewInterpolatedMap>(
        std::vector<interpolate_type>{IT_LINEAR}, std::vector<double>{0.0},
        std::vector<double>{0.0}, std::vector<double>{100.0}, std::vector<double>{200.0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new record for each row, with step, date and both maps set before compute_speed reads
        // them. Nothing is left over from the row before.
        sampling_nim_t r;
        r.step = 0.5;
        r.sampling_date = 1.0;
        r.current_a = c.a;
        r.current_b = c.b;
        r.take_map(doubled);
        p.genv()->compute_speed(&r, c.f);
        // Two infinities of the same sign compare as equal here, so the infinite rows need no
        // check of their own.
        EXPECT_DOUBLE_EQ(r.speed.load(), c.expected);
    }
}

TEST(CoreSampling, ResetDropsTheRecordAndANewRequestStartsAfresh) {
    Performance p;
    ASSERT_TRUE(played_to(p, 0.5));
    std::string nim = "m", exe = "exe";
    p.core->get_nim_val(nim, exe);
    ASSERT_TRUE(p.core->sampling_record());
    EXPECT_TRUE(p.genv()->callback_at_end_logical_instant(12));
    p.core->reset_sampling_nim();
    EXPECT_FALSE(p.core->sampling_record());
    // A second reset finds no record and must leave things as they are.
    p.core->reset_sampling_nim();
    EXPECT_FALSE(p.core->sampling_record());
    // The new record is filled from the current state: beat 0.5 times 2 per beat is 1.0.
    EXPECT_NEAR(p.core->get_nim_val(nim, exe), 1.0, 0.01);
    EXPECT_TRUE(p.core->sampling_record());
}

// The main thread advances the score while another polls. Between starting the thread and joining
// it no ASSERT may be used: returning early would destroy a joinable std::thread, which ends the
// program.
TEST(CoreSampling, AHostThreadPollsWhileInstantsRefreshTheRecord) {
    Performance p;
    ASSERT_TRUE(played_to(p, 0.1));
    std::string nim = "m", exe = "exe";
    // Makes the record before the thread starts, so that the thread finds it in place at its first
    // poll.
    p.core->get_nim_pos_and_speed(0.002, nim, exe, true);
    std::atomic<bool> done{false};
    std::atomic<int> out_of_range{0};
    std::thread host([&] {
        // The thread has its own strings, because the test goes on using nim and exe.
        std::string n = "m", e = "exe";
        while (!done.load()) {
            auto [position, speed] = p.core->get_nim_pos_and_speed(0.002, n, e, true);
            // Within the map, whatever wall time the polls add.
            if (position < 0 || position > 20.0 || speed <= 0) ++out_of_range;
        }
    });
    for (int step = 2; step < 200; ++step)
        p.advance_to(step * 0.01);
    // Taken before the last advance, so the waiting time measured below can only be too long,
    // never too short, and the upper bound stays valid.
    auto last_instant = std::chrono::steady_clock::now();
    p.advance_to(2.0);
    done.store(true);
    host.join();
    // Read after the join, when no further poll can add to it.
    EXPECT_EQ(out_of_range.load(), 0);
    // Read against the moving instance, the position runs on with the wall time since the
    // last instant (2 units a second here): on a loaded machine that is not nothing.
    double position = p.core->get_nim_pos_and_speed(0.002, nim, exe, true).first;
    std::chrono::duration<double> waited = std::chrono::steady_clock::now() - last_instant;
    EXPECT_GE(position, 4.0 - 0.05);
    // At beat 2 the map stands at 4. If 0.1 s has passed since, the limit is 4.05 + 0.2 = 4.25.
    EXPECT_LE(position, 4.0 + 0.05 + 2.0 * waited.count());
}

// A score that is loaded but not started answers as if there were none, and the request neither
// creates a record nor registers the end-of-instant function.
TEST(CoreSampling, WhileStoppedPositionAndSpeedAreZeroAndMinusOne) {
    Performance p;
    ASSERT_TRUE(p.load(sampled_score));
    std::string nim = "m", exe = "exe";
    EXPECT_EQ(p.core->get_nim_pos_and_speed(0.002, nim, exe, true), std::make_pair(0.0, -1.0));
    EXPECT_FALSE(p.core->sampling_record());
    EXPECT_FALSE(p.genv()->callback_at_end_logical_instant(13));
}
