#include "RoadTestSupport.h"

#include "RunTime/Core/CoreExecutionRoad.h"
#include "RunTime/Execution/EventPlayer.h"
#include "Tree/Event.h"
#include "Tree/Score.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

namespace {

using road::num;
using road::Performance;
using road::text;

const char* const three_notes = "BPM 60\n"
                                "NOTE 60 1.0 e1\n"
                                "    print a\n"
                                "    0.5 print b\n"
                                "NOTE 62 1.0 e2\n"
                                "    print c\n"
                                "NOTE 64 1.0 e3\n"
                                "    print d\n";

struct Step {
    const char* command;
    const char* argument; // a label, a number written as text, or null
};

bool is_number(const char* s) {
    return s && (std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-');
}

void run(Performance& p, const Step& s) {
    std::vector<Value> args;
    if (s.argument)
        args.push_back(is_number(s.argument) ? num(std::atof(s.argument)) : text(s.argument));
    EXPECT_TRUE(p.command(s.command, args)) << s.command;
}

TEST(ExecutionRoadTest, CommandsFireWhatTheirKindOfMoveSays) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"start then next fires the first event's group on time",
         {{"start", ""}, {"nextevent", nullptr}},
         {"print@0 a", "print@0.5 b"}},
        // Two steps at the same date read as a musician slightly ahead: the tempo
        // oscillator raises the tempo a little (62.5 BPM), and the half beat left shrinks.
        {"a loose group keeps its delay when the musician goes ahead",
         {{"start", ""}, {"nextevent", nullptr}, {"nextevent", nullptr}},
         {"print@0 a", "print@0 c", "print@0.4796 b"}},
        {"a jump to a cue forgets the last event and fires only the cue's actions",
         {{"start", ""}, {"jump", "e3"}},
         {"print@0 d"}},
        {"a jump moves the scope past the waiting child",
         {{"start", ""}, {"nextevent", nullptr}, {"jump", "e3"}},
         {"print@0 a", "print@0 b", "print@0 d"}},
        {"a backward move fires nothing",
         {{"start", ""},
          {"nextevent", nullptr},
          {"nextevent", nullptr},
          {"previousevent", nullptr}},
         {"print@0 a", "print@0 c", "print@0.5 b"}},
        {"visiting a label fires its own actions only",
         {{"start", ""}, {"visitlabel", "e2"}},
         {"print@0 c"}},
        {"goto replays silently and fires nothing", {{"gotolabel", "e2"}}, {}},
        {"goto by beat is the same", {{"gotobeat", "1"}}, {}},
        {"start-from replays with messages muted", {{"startfromlabel", "e3"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Performance p;
        ASSERT_TRUE(p.load(three_notes));
        for (const Step& s : c.steps)
            run(p, s);
        for (double t = 0.1; t <= 1.2; t += 0.1)
            p.advance_to(t);
        EXPECT_EQ(p.sent, c.expected);
    }
}

TEST(ExecutionRoadTest, AGotoWaitsForTheMusicianAtTheTarget) {
    Performance p;
    ASSERT_TRUE(p.load(three_notes));
    ASSERT_TRUE(p.command("gotolabel", {text("e2")}));
    EXPECT_EQ(p.core->time_status(), tPaused);
    EXPECT_EQ(p.core->event_status(), eListener);
    ASSERT_TRUE(p.core->lastEvent());
    EXPECT_EQ(p.core->lastEvent()->index(), 1) << "the replay stops before e2";
    EXPECT_EQ(p.live(), 0u) << "the replay's player is gone";
    // The musician then plays e2: its actions fire and time runs again.
    p.core->road().update_position(*p.core, p.core->get_score()->event(2), true, 0.0, cp_next);
    p.core->global_scheduler().run_immediate();
    EXPECT_EQ(p.core->time_status(), tNormal);
    // Time goes on from where the replay left it.
    EXPECT_EQ(p.sent, std::vector<std::string>{"print@1 c"});
}

TEST(ExecutionRoadTest, ThePositionWritesTheEventsSystemVariables) {
    Performance p;
    ASSERT_TRUE(p.load(three_notes));
    ASSERT_TRUE(p.command("start", {text("")}));
    ASSERT_TRUE(p.command("nextevent"));
    ASSERT_TRUE(p.command("nextevent"));
    GlobalEnvironment* env = p.genv();
    EXPECT_DOUBLE_EQ(env->system_value(GlobalEnvironment::SV_BEAT_POS)->get_double(), 1.0);
    EXPECT_DOUBLE_EQ(env->system_value(GlobalEnvironment::SV_PITCH)->get_double(), 6200.0);
    EXPECT_DOUBLE_EQ(env->system_value(GlobalEnvironment::SV_DURATION)->get_double(), 1.0);
    EXPECT_EQ(env->system_value(GlobalEnvironment::SV_LAST_EVENT_LABEL)->get_string(), "e2");
    // The musician's tempo as the oscillator estimates it from two steps at one date.
    EXPECT_NEAR(env->system_value(GlobalEnvironment::SV_RT_TEMPO)->get_double(), 60.0, 5.0);
    EXPECT_DOUBLE_EQ(env->system_value(GlobalEnvironment::SV_SCORE_TEMPO)->get_double(), 60.0);
    // Event 0 opens the performance and starts the histories afresh.
    EXPECT_EQ(env->detected_events().detections().size(), 2u);
}

// The skipped events' catch-up runs only for forward moves of the firing kinds; the
// score's late-action index is empty, so only the instant shows.
TEST(ExecutionRoadTest, SkippingEventsOpensOneCatchUpInstant) {
    struct Case {
        ChangePosition kind;
        int instants; // beyond the move's own
    };
    const Case cases[] = {{cp_next, 1}, {cp_next_silent, 0}, {cp_visit, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Performance p;
        ASSERT_TRUE(p.load(three_notes));
        ASSERT_TRUE(p.command("start", {text("")}));
        ASSERT_TRUE(p.command("nextevent"));
        const int before = p.genv()->instant_count();
        const Score* score = p.core->get_score();
        p.core->road().update_position(*p.core, score->event(3), false, 0.0, c.kind);
        EXPECT_EQ(p.genv()->instant_count() - before, 1 + c.instants);
    }
}

TEST(ExecutionRoadTest, DoAtEventRunsOnceWhenTheEventIsReached) {
    Performance p;
    ASSERT_TRUE(p.load(three_notes));
    static int calls = 0;
    calls = 0;
    p.genv()->set_do_at_event(2L, [](corvala_core*) { ++calls; });
    p.genv()->set_do_at_event(99L, [](corvala_core*) { ++calls; });
    EXPECT_TRUE(p.reported("Bad event specification in do_at_event"));
    ASSERT_TRUE(p.command("start", {text("")}));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(p.command("nextevent"));
    ASSERT_TRUE(p.command("previousevent"));
    EXPECT_EQ(calls, 1);
}

TEST(ExecutionRoadTest, StopEndsEveryRunningInstance) {
    Performance p;
    ASSERT_TRUE(p.load(three_notes));
    ASSERT_TRUE(p.command("play"));
    p.advance_to(0.2);
    EXPECT_GT(p.live(), 0u);
    ASSERT_TRUE(p.command("stop"));
    EXPECT_EQ(p.live(), 0u);
    p.advance_to(3.0);
    EXPECT_EQ(p.sent, std::vector<std::string>{"print@0 a"});
}

TEST(ExecutionRoadTest, LoadingAnotherScoreEndsARunningLoop) {
    Performance p;
    ASSERT_TRUE(p.load("BPM 60\n"
                       "NOTE 60 1.0 e1\n"
                       "    loop 0.25 { print tick\n}\n"
                       "NOTE 62 100 e2\n"));
    ASSERT_TRUE(p.command("play"));
    p.advance_to(0.6);
    EXPECT_EQ(p.sent,
              (std::vector<std::string>{"print@0 tick", "print@0.25 tick", "print@0.5 tick"}));
    ASSERT_TRUE(p.load(three_notes));
    EXPECT_EQ(p.live(), 0u);
    p.advance_to(2.0);
    EXPECT_TRUE(p.sent.empty());
}

TEST(ExecutionRoadTest, TheRunTimeListingShowsLiveInstancesAsATree) {
    Performance p;
    {
        std::ostringstream os;
        CorvTimer::show_runtime(p.core.get(), os);
        EXPECT_EQ(os.str(), "=== Exec =========================================\n"
                            "=== 0 exes, including 0 processes and 0 zombies\n" +
                                std::string(50, '=') + "\n");
    }
    ASSERT_TRUE(p.load("BPM 60\n"
                       "NOTE 60 1.0 e1\n"
                       "    group outer { 1 group inner { 1 print x\n} }\n"));
    ASSERT_TRUE(p.command("play"));
    // By then the player has played the one event and the outer group has fired its last
    // child: both have ended, and the outer one stays as the waiting inner one's parent.
    p.advance_to(1.5);
    std::ostringstream os;
    CorvTimer::show_runtime(p.core.get(), os);
    const std::string listing = os.str();
    EXPECT_NE(listing.find("=== 3 exes, including 0 processes and 2 zombies"), std::string::npos)
        << listing;
    EXPECT_NE(listing.find(": outer "), std::string::npos) << listing;
    const auto inner = listing.find(": inner ");
    ASSERT_NE(inner, std::string::npos) << listing;
    EXPECT_NE(listing.find("triggered by exe ", inner), std::string::npos) << listing;
    EXPECT_EQ(listing.find(": inner ", inner + 1), std::string::npos) << "listed once";
}

} // namespace

namespace {

// A rehearsal replays what the ensemble needs: an event's local action does not run. A
// scrub never lets a local message out, rehearsal or not; a local assignment still runs
// outside rehearsals.
TEST(ExecutionRoadTest, ARehearsalReplayFiresOnlyGlobalActions) {
    const char* const score = "BPM 60\n"
                              "NOTE 60 1.0 e1\n"
                              "    print l @local\n"
                              "NOTE 61 1.0 e0\n"
                              "    $x := 1 @local\n"
                              "NOTE 62 1.0 e2\n"
                              "    print g @global\n"
                              "NOTE 64 1.0 e3\n";
    struct Case {
        bool rehearsal;
        std::vector<std::string> expected;
        bool local_assignment_ran;
    };
    const Case cases[] = {{false, {"print@2 g"}, true}, {true, {"print@2 g"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rehearsal);
        Performance p;
        ASSERT_TRUE(p.load(score));
        if (c.rehearsal) p.core->corvala_in_rehearsal_mode();
        ASSERT_TRUE(p.command("scrubtolabel", {text("e3")}));
        EXPECT_EQ(p.sent, c.expected);
        EXPECT_EQ(p.genv()->frame().unsafe_get_var("$x")->get_string() == "1",
                  c.local_assignment_ran);
    }
}

// What the listening machine reports: repeated detections within 0.01 s are one, and a
// backward move is taken only as a declared jump while zigzags are prevented.
TEST(ExecutionRoadTest, RecognitionsFilterRepeatsAndZigzags) {
    struct Report {
        long event;
        double date;
    };
    struct Case {
        const char* name;
        bool prevent_zigzag;
        std::vector<Report> reports;
        double last_taken; // the date of the last update taken
        long position;
    };
    const Case cases[] = {
        {"a repeat 5 ms later is the same detection", true, {{1, 0.5}, {1, 0.505}}, 0.5, 1},
        {"a repeat 20 ms later is a repeated note", true, {{1, 0.5}, {1, 0.52}}, 0.52, 1},
        {"a backward move is dropped", true, {{1, 0.5}, {3, 0.6}, {2, 0.7}}, 0.6, 3},
        {"without the guard it is taken", false, {{1, 0.5}, {3, 0.6}, {2, 0.7}}, 0.7, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Performance p;
        ASSERT_TRUE(p.load(three_notes));
        ASSERT_TRUE(p.command("start", {text("")}));
        GlobalEnvironment* env = p.genv();
        env->prevent_zigzag = c.prevent_zigzag;
        const Score* score = p.core->get_score();
        for (const Report& r : c.reports)
            env->updatePosition_recognition(*score->event(r.event), r.date);
        EXPECT_DOUBLE_EQ(env->detected_events().last_detection_time(), c.last_taken);
        EXPECT_EQ(env->Position()->index(), c.position);
    }
}

// Inside a trill that is already the position, the listening machine only moves the
// pitch: no action, no detection, no scope movement.
TEST(ExecutionRoadTest, ANoteInsideTheCurrentTrillOnlyWritesThePitch) {
    Performance p;
    ASSERT_TRUE(p.load("BPM 60\n"
                       "TRILL (6000 6200) 1 t\n"
                       "    print t\n"
                       "NOTE 64 1\n"));
    ASSERT_TRUE(p.command("start", {text("")}));
    ASSERT_TRUE(p.command("nextevent"));
    GlobalEnvironment* env = p.genv();
    const Event* trill = p.core->get_score()->event(1);
    const std::vector<Event*>* subs = trill->get_sub_events();
    ASSERT_TRUE(subs && subs->size() == 2);
    const std::size_t detections = env->detected_events().detections().size();
    const int instants = env->instant_count();
    env->current_sub_event = (*subs)[1];
    p.core->road().update_position(*p.core, trill, true, 0.0, cp_next);
    p.core->global_scheduler().run_immediate();
    EXPECT_EQ(env->instant_count(), instants + 1);
    EXPECT_EQ(env->detected_events().detections().size(), detections);
    EXPECT_DOUBLE_EQ(env->system_value(GlobalEnvironment::SV_PITCH)->get_double(),
                     (*subs)[1]->pitch_list().front());
    EXPECT_EQ(p.sent, std::vector<std::string>{"print@0 t"});
}

// Errors name the scope they happen in: the first named action up from the instance.
TEST(ExecutionRoadTest, TheCurrentScopeIsTheFirstNamedInstanceUpwards) {
    Performance p;
    ASSERT_TRUE(p.load("BPM 60\n"
                       "NOTE 60 1.0 e1\n"
                       "    group g { 0.5 print x\n}\n"));
    EXPECT_EQ(name_current_context(p.core.get()), nullptr);
    EXPECT_EQ(locate_current_context(*p.core), "<unknown>");
    ASSERT_TRUE(p.command("play"));
    p.advance_to(0.2);
    SharedPtr<CorvTimer> group;
    for (const SharedPtr<CorvTimer>& t : p.genv()->live_instances())
        if (t->label() == "g") group = t;
    ASSERT_TRUE(group);
    ProtectEnv hold(p.genv());
    ChangeContext context(p.core.get(), group.get());
    EXPECT_STREQ(name_current_context(p.core.get()), "g");
    EXPECT_EQ(locate_current_context(*p.core), "g");
}

// Score code sent while a score runs fires at the musician's position; clearing drops
// the string scores only after what runs them has ended.
TEST(ExecutionRoadTest, AStringOfScoreCodeFiresAtTheCurrentPosition) {
    struct Case {
        const char* name;
        bool clear;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"its actions run at their dates", false, {"print@0.2 s", "print@0.7 t"}},
        {"a clear ends them", true, {"print@0.2 s"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Performance p;
        ASSERT_TRUE(p.load(three_notes));
        ASSERT_TRUE(p.command("start", {text("")}));
        p.advance_to(0.2);
        ASSERT_TRUE(p.command("playstring", {text("print s\n0.5 print t")}));
        p.advance_to(0.4);
        if (c.clear) {
            ASSERT_TRUE(p.command("clear"));
        }
        p.advance_to(1.0);
        EXPECT_EQ(p.sent, c.expected);
    }
}

} // namespace
