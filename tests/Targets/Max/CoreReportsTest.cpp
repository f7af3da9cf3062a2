/*
 * Sends text messages, attributes and direct calls to a host object, then checks what it posts on
 * the console and the state its core is left in. Most checks go through run(), which empties the
 * console, sends a batch of messages and hands back the lines that batch produced. Tests that call
 * the core directly or move simulated time clear the console themselves first. Settings persist in
 * the object from one batch to the next, so the order of steps inside a test matters.
 */
#include "CorvalaFixture.h"

#include "Listening/CorvAlign.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Execution/ExecutionScope.h"
#include "RunTime/Time/SynchroStrategy.h"
#include "Support/Reports.h"
#include "Support/StubHttpServer.h"
#include "Support/TextsInOrder.h"
#include "Tree/Score.h"

#include <cstdlib>

namespace {

// Two events, no action, and a label on the first note. The info test quotes these counts ("with 2
// events and 0 actions"), so adding a note or an action here changes the lines it must expect.
const char* const two_notes = "BPM 60\nNOTE C4 1 one\nNOTE D4 1\n";

class CoreReports : public CorvalaHost {
protected:
    // Every console line posted while the messages run, in order.
    std::vector<std::string> run(t_corvala* x, const std::vector<std::string>& messages) {
        // Clearing first keeps lines of an earlier batch from satisfying a later check. It also
        // drops them for good, so messages whose lines must be seen together have to go in the
        // same call.
        console_.clear();
        for (const std::string& m : messages)
            host_runtime::send_text(ob(x), m);
        return console_.texts();
    }
    static bool has(const std::vector<std::string>& lines, const std::string& part) {
        return reports::mentions(lines, part);
    }
    static int horizon(t_corvala* x) {
        auto s = x->obj->global_environment()->musician_strategy(3);
        // The cast is unchecked, so the strategy looked up must really be a
        // SynchroStrategy_primitive. The local s holds on to the strategy while its raw pointer is
        // read.
        return static_cast<const SynchroStrategy_primitive*>(s.get())->event_horizon();
    }
};

// The horizon tells the two modes apart: 8 while the tempo reset is active, -1 once it is
// bypassed.
TEST_F(CoreReports, BypassTempoResetSwitchesTheMusicianHorizonUntilTheNextLoad) {
    TempDir dir;
    const std::string score = dir.write("two.score", two_notes);
    t_corvala* x = make("MIDI");
    EXPECT_EQ(horizon(x), 8);
    struct step {
        const char* message;
        const char* said;
        int horizon;
    };
    // The steps share one object, so each starts from the mode the previous one left. The misspelt
    // "oN" follows "On" and must leave the horizon at -1, which shows that a refused value changes
    // nothing. The last step leaves the bypass on, so that the read after the loop has something
    // to reset.
    const step steps[] = {
        {"bypass_temporeset On", "Fully progressive mode (no tempo reset)", -1},
        {"bypass_temporeset oN", "bypass_temporeset can be turned On or Off!", -1},
        {"bypass_temporeset off", "Limited progressive mode (reset tempo in absence of events)", 8},
        {"bypass_temporeset ON", "Fully progressive mode (no tempo reset)", -1},
    };
    for (const step& s : steps) {
        EXPECT_TRUE(has(run(x, {s.message}), s.said)) << s.message;
        EXPECT_EQ(horizon(x), s.horizon) << s.message;
    }
    // A new score starts limited again, and says so.
    EXPECT_TRUE(has(run(x, {"read " + score}),
                    "Limited progressive mode (reset tempo in absence of events)"));
    EXPECT_EQ(horizon(x), 8);
    EXPECT_FALSE(x->obj->bypass_tempo_reset());
    // Loading with the mode already limited says nothing about it.
    EXPECT_FALSE(has(run(x, {"read " + score}), "progressive mode"));
}

TEST_F(CoreReports, InfoPostsEveryBlockAtVerbosityTwo) {
    TempDir dir;
    const std::string score = dir.write("two.score", two_notes);
    t_corvala* x = make("MIDI");
    // "verbosity 2" has to come before "info", which picks its lines by the current level. The
    // preloaded score gets its own "Name:" line beside the current score.
    const std::vector<std::string> lines =
        run(x, {"read " + score, "preload intro " + score, "verbosity 2", "info"});
    const std::string expected[] = {
        "verbose() set to 2.",
        "          verbose(): 2",
        "Host target: MAX/msp",
        "ODEINT lib: yes",
        "          Timer Policy implementation: host-provided-timer",
        "          Fundamental Clock: host clock",
        "          --- Statistics ---",
        "          Min duration between consecutive logical instant (> epsilon): ",
        "Histo duration logical instant (0.01ms)",
        "Message Policy implementation",
        "          Current score: \"" + std::string() + score + "\" with 2 events and 0 actions",
        "Name:\"intro\" File:\"" + score + "\" Events: 2, Actions: 0",
        "          Follower is ON",
        "          Analysis Parameters: nfft=4096, hop=512 (resolution 10.8Hz)",
        "          Number of Harmonics used for spectral match: 10",
        "          Calibration mode is ",
        "          Gamma (Energy Correction): ",
        "          Tuned to 440.0Hz",
        "          Pedal 0, Pedal Coefficient 0.000, Pedal Time (ms) 600",
        "          Temposmoothness ",
        "          Piano mode OFF",
        "          Decode window length is 21",
        "          KL mode is left",
        "          Audio sample (provided by the host): double",
        "          Audio Policy implementation: own-thread",
        "          Faust handling: no",
    };
    // Every entry is looked for separately, so the order of the lines is not checked here. Entries
    // that stop before a value leave that value open.
    for (const std::string& e : expected)
        EXPECT_TRUE(has(lines, e)) << e;
    // Below verbosity 2 the machine's details stay out of it.
    const std::vector<std::string> quiet = run(x, {"verbosity 0", "info"});
    // This line is posted at level 0 too. Finding it proves that info did answer, so the absences
    // checked next mean something.
    EXPECT_TRUE(has(quiet, "Faust handling: no"));
    for (const char* e : {"Timer Policy", "Host target", "Audio Policy", "Message Policy"})
        EXPECT_FALSE(has(quiet, e)) << e;
}

TEST_F(CoreReports, TheOpenScoreModeShowsInTheAlignersLines) {
    t_corvala* x = make("MIDI");
    EXPECT_FALSE(has(run(x, {"info"}), "Using OPEN SCORE Mode"));
    // The mode and its depth are set before info in the same batch. The harmonic count of 4 set
    // here is still in force for the next info, sent in a batch of its own.
    EXPECT_TRUE(has(run(x, {"openscore 1", "openscoredepth 3", "nofharm 4", "info"}),
                    "          Using OPEN SCORE Mode with depth 3"));
    EXPECT_TRUE(has(run(x, {"info"}), "Number of Harmonics used for spectral match: 4"));
    EXPECT_TRUE(has(run(x, {"harmlist 1 0.5", "info"}),
                    "          Harmonic list used for spectral match:   1  0.5"));
}

TEST_F(CoreReports, TheVersionCheckAsksOnlyWhenThePatchOrTheEnvironmentNamesAService) {
    // The reset takes no object: what it clears outlives a single object, so an earlier test could
    // otherwise keep the check from running. A variable inherited from the shell is removed as
    // well, since it would switch the check on at creation.
    reset_version_check_once();
    ::unsetenv("CORVALA_VERSION_CHECK");
    t_corvala* quiet = make("MIDI");
    EXPECT_FALSE(quiet->obj->version_check_enabled());
    {
        // The canned reply's body is the version offered: 1.0 is reported as up to date, while 9.0
        // further down is reported as new.
        StubServer server({"HTTP/1.0 200 OK\r\n\r\n1.0"});
        const std::string service = "127.0.0.1:" + server.port() + "/latest";
        t_object* o = ob(quiet);
        console_.clear();
        object_attr_setsym(o, gensym("versioncheck"), gensym(service.c_str()));
        // The console is read as soon as the attribute is set, without waiting, so the test relies
        // on the request and its reply being finished by then.
        EXPECT_TRUE(has(console_.texts(), "Your Corvala is up-to-date!"));
        EXPECT_NE(server.request().find("GET /latest HTTP/1.0"), std::string::npos);
        EXPECT_EQ(std::string(object_attr_getsym(o, gensym("versioncheck"))->s_name), service);
    }
    console_.clear();
    // This value has a space in the host and a port above 65535, the highest there is.
    object_attr_setsym(ob(quiet), gensym("versioncheck"), gensym("no host:99999"));
    EXPECT_TRUE(error_contains("is not an update service"));
    object_attr_setsym(ob(quiet), gensym("versioncheck"), gensym(""));
    EXPECT_FALSE(quiet->obj->version_check_enabled());
    {
        reset_version_check_once();
        StubServer server({"HTTP/1.0 200 OK\r\n\r\n9.0"});
        ::setenv("CORVALA_VERSION_CHECK", ("127.0.0.1:" + server.port() + "/v").c_str(), 1);
        console_.clear();
        // The variable must be set before make(), because the check runs while the object is
        // created. It is removed straight after so that no later object picks it up, and the
        // object made meanwhile stays enabled.
        t_corvala* asking = make("MIDI");
        ::unsetenv("CORVALA_VERSION_CHECK");
        EXPECT_TRUE(asking->obj->version_check_enabled());
        EXPECT_TRUE(has(console_.texts(), "A new version 9.0"));
    }
    reset_version_check_once();
}

TEST_F(CoreReports, ScoreVariablesWaitForAScore) {
    t_corvala* x = make("MIDI");
    console_.clear();
    // The command returns true although the value is dropped: the result says that the command was
    // taken, not that a variable changed. The console line is what tells the difference.
    EXPECT_TRUE(x->obj->run_command(
        "setvar", {Value(StringValue(std::make_shared<std::string>("x"))), Value(IntValue(3))}));
    EXPECT_TRUE(
        has(console_.texts(), "Ignore message 'set_user_variable' on 'x' until a score is loaded"));
    TempDir dir;
    // The score declares $x as 1 and must be read before setvar in the batch. The message names
    // the variable without its dollar sign, and the lookup below uses the full "$x".
    run(x, {"read " + dir.write("v.score", "$x := 1\nNOTE C4 1\n"), "setvar x 7"});
    var_management* vm = x->obj->global_environment()->frame().get_vm("$x");
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(vm->current()->get_int(), 7);
}

TEST_F(CoreReports, AVariableWithoutANameIsAnUnknownVariable) {
    TempDir dir;
    t_corvala* x = make("MIDI");
    run(x, {"read " + dir.write("v.score", "$x := 1\nNOTE C4 1\n")});
    console_.clear();
    EXPECT_TRUE(x->obj->run_command(
        "setvar", {Value(StringValue(std::make_shared<std::string>(""))), Value(IntValue(3))}));
    // The name is quoted with the dollar sign put in front, the form under which the environment
    // looks variables up. Here too run_command returns true, so the failure shows on the console
    // alone.
    EXPECT_TRUE(error_contains("Unknown variable '$' set by the environment."));
}

TEST_F(CoreReports, InfoNamesTheEditorLinkBeforeTheScore) {
    TempDir dir;
    const std::string score = dir.write("two.score", two_notes);
    t_corvala* x = make("MIDI");
    const std::vector<std::string> lines = run(x, {"read " + score, "info"});
    // A missing text gives lines.size(), one past the last index. The two ASSERT_LT lines are
    // therefore presence checks: without them a missing score line would count as coming last and
    // the order check would pass.
    const auto at = [&lines](const std::string& part) {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(part) != std::string::npos) return i;
        return lines.size();
    };
    ASSERT_LT(at("Vistrel communication is OFF."), lines.size());
    ASSERT_LT(at("Current score: "), lines.size());
    EXPECT_LT(at("Vistrel communication is OFF."), at("Current score: "));
}

TEST_F(CoreReports, AScoreProcessRunsFromOutsideWithItsTextArgument) {
    TempDir dir;
    t_corvala* x = make("MIDI");
    run(x, {"read " + dir.write("p.score", "@proc_def ::Pr($s) {\n  said $s\n}\nNOTE C4 1\n")});
    t_object* r = host_receive::make(gensym("said"));
    host_receive::Recorder deliveries(host_receive::listeners());
    console_.clear();
    {
        // The three calls and run_immediate share one scope, so the messages are out before the
        // records are read. "Pr" and "::Pr" reach the same process and "Q" reaches none, hence two
        // deliveries from three calls.
        ExecutionScope scope(x->obj);
        for (const char* name : {"Pr", "::Pr", "Q"})
            x->obj->call_user_proc(name, std::string("hi ") + name);
        x->obj->global_scheduler().run_immediate();
    }
    std::vector<std::string> got;
    for (const auto& d : deliveries.records())
        got.push_back(d.text());
    EXPECT_EQ(got, (std::vector<std::string>{"receive said hi Pr", "receive said hi ::Pr"}));
    EXPECT_TRUE(errors().empty()); // an unknown process says nothing
    // A variable made from outside holds its text as current and initial value.
    x->obj->initialize_user_variables("$greeting", "hello");
    {
        ProtectEnv lock(x->obj->global_environment());
        var_management* vm = x->obj->global_environment()->frame().get_vm("$greeting");
        ASSERT_NE(vm, nullptr);
        EXPECT_EQ(vm->current()->get_ustring(), "hello");
    }
    // The scope above is closed by now, so the core is back at top level and has no inner exe to
    // return.
    EXPECT_TRUE(x->obj->current_exe_is_top_level());
    EXPECT_EQ(x->obj->current_exe_if_not_top(), nullptr);
    object_free(r);
}

TEST_F(CoreReports, RunningGroupsAreCountedAndKilledByName) {
    TempDir dir;
    t_corvala* x = make("MIDI");
    run(x, {"read " + dir.write("g.score", "NOTE C4 1\n  GROUP g {\n    5 said 1\n  }\n"
                                           "NOTE D4 1\n"),
            "start", "nextevent"});
    t_object* r = host_receive::make(gensym("said"));
    host_receive::Recorder deliveries(host_receive::listeners());
    // Counted while the group still waits on its delay of 5. The check for at least one gives the
    // later "less than" something to drop from.
    const std::size_t running = x->obj->ActiveSize();
    EXPECT_GE(running, 1u);
    run(x, {"nextevent"});
    // The first note lasts one beat, so the second event stands at position 1.0.
    EXPECT_DOUBLE_EQ(x->obj->get_rnow(), 1.0);
    EXPECT_DOUBLE_EQ(x->obj->GetInternalTime(), x->obj->global_environment()->now);
    {
        ExecutionScope scope(x->obj);
        ProtectEnv lock(x->obj->global_environment());
        x->obj->kill_group_by_name("g", KILL_TREE, noloc);
    }
    EXPECT_LT(x->obj->ActiveSize(), running);
    // Ten simulated seconds pass to give a surviving "said" time to fire. The recorder was set up
    // before the kill, so a late message would be counted.
    host_runtime::advance(10000.0);
    EXPECT_EQ(deliveries.size(), 0u);
    object_free(r);
}

TEST_F(CoreReports, MidiInferenceStopsWhileNothingSoundsAndStartsAtTheNextNote) {
    TempDir dir;
    t_corvala* x = make("MIDI");
    run(x, {"read " + dir.write("m.score", "BPM 60\nNOTE C4 1\nNOTE D4 1\nNOTE E4 1\n"),
            "verbosity 2", "start"});
    CorvAlign* a = x->obj->corv_align();
    ASSERT_NE(a, nullptr);
    const corvala_core& core = *x->obj;
    EXPECT_TRUE(core.corvala_is_running() && core.corvala_is_following_on() &&
                core.corvala_should_follow());
    EXPECT_FALSE(core.corvala_is_stopped() || core.corvala_is_paused() ||
                 core.corvala_is_playing_on() || core.corvala_is_fastforward() ||
                 core.corvala_is_waiting() || core.corvala_is_in_virtual_time());
    console_.clear();
    // Once the note is heard and let go, nothing sounds: inference stops, and says so.
    host_runtime::advance(500.0);
    // The pair is pitch and velocity: 60 is the C4 the score opens with, and velocity 0 below lets
    // it go.
    host_runtime::send_text(ob(x), "list 60 100");
    host_runtime::advance(500.0);
    host_runtime::send_text(ob(x), "list 60 0");
    host_runtime::advance(200.0);
    EXPECT_FALSE(a->inference_on);
    std::string said;
    // The lines are joined with a newline after each because the expected pieces end in one.
    for (const std::string& line : console_.texts())
        said += line + "\n";
    const std::vector<std::string> block = {"MIDI FOLLOWING turning OFF Inference!\n",
                                            std::string(32, '-') + "\n",
                                            std::string(32, '-') + "\n"};
    EXPECT_TRUE(texts_in_order(said, block));
    // The next note starts it again: it is heard.
    host_runtime::send_text(ob(x), "list 62 100");
    host_runtime::advance(300.0);
    // Pitch 62 is the score's second note, which starts one beat in.
    EXPECT_EQ(x->obj->global_environment()->rnow, 1.0);
    // Below verbosity 2 the switch is silent.
    run(x, {"verbosity 1", "list 62 0"});
    console_.clear();
    host_runtime::advance(200.0);
    // Checked before the silence: it shows that the switch did happen, so the missing line is due
    // to the verbosity.
    EXPECT_FALSE(a->inference_on);
    EXPECT_FALSE(has(console_.texts(), "turning OFF"));
    run(x, {"stop"});
    EXPECT_TRUE(core.corvala_is_stopped() && core.corvala_is_waiting());
    EXPECT_FALSE(core.corvala_is_running() || core.corvala_is_following_on());
}

} // namespace
