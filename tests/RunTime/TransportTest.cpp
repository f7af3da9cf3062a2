/*
 * Drives a corvala_core through its transport commands and checks where each one leaves it. Three
 * things are compared: the pair of time and event status, the texts caught by the sink, and the
 * log kept by a recording execution road. That road passes position updates and player preparation
 * on to the real code but only writes down the runs and the killall, so expected logs don't depend
 * on playback timing. Tests that need a score call load() first, which also empties the log and
 * the sink, so later checks see only what the commands under test produced.
 */
#include "Base/Error.h"
#include "Listening/ListeningHost.h"
#include "RecordingSink.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "Tree/Event.h"
#include "Tree/Score.h"

#include "Platform/Max/ext_console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The execution side as the transport drives it: every move and player step written down.
class RecordingRoad : public execution_road {
public:
    // The log is borrowed: it belongs to the fixture and must outlive the road.
    explicit RecordingRoad(std::vector<std::string>* log) : log_(log) {}
    // Writes the entry before calling the base, so the log keeps the order in which moves were
    // asked for. A null event is logged as index -1, and the kind appears as its number.
    void update_position(corvala_core& core, const Event* e, bool tempo, double date,
                         ChangePosition kind) override {
        log_->push_back("pos " + std::to_string(e ? e->index() : -1) + " kind " +
                        std::to_string(kind) + (tempo ? " tempo" : ""));
        execution_road::update_position(core, e, tempo, date, kind);
    }
    // Only the bounds reach the log, not the mode. The %g format keeps six significant digits, so
    // a span from 0 to 2.999 reads "player 0 2.999".
    void prepare_player(corvala_core& core, double from, double to, const char* mode) override {
        char text[96];
        std::snprintf(text, sizeof text, "player %g %g", from, to);
        log_->push_back(text);
        execution_road::prepare_player(core, from, to, mode);
    }
    void run_player(corvala_core&) override { log_->push_back("run player"); }
    // Captures the message mode and the action switch at the moment of the run. The commands put
    // both back before they return, so this entry is the only trace of what was in force during
    // the fast-forward. The base isn't called, so nothing is really run.
    void run_virtual_time(corvala_core& core) override {
        log_->push_back("virtual time, messages " + std::to_string(core.ff_message_mode) +
                        (core.score_actions_on() ? " actions on" : " actions off"));
    }
    void killall(corvala_core&) override { log_->push_back("killall"); }

private:
    std::vector<std::string>* log_;
};

// Event 0 is the initial rest; labels on events 1 ("a"), 3 ("b") and 5 ("c").
const char* const score_text = "BPM 60\n"
                               "NOTE C4 1 a\n"
                               "NOTE D4 1\n"
                               "NOTE E4 1 b\n"
                               "NOTE 0 1\n"
                               "NOTE F4 1 c\n"
                               "NOTE G4 1\n";

// Gives each test its own directory, score file and core, so no transport state carries over from
// one test to the next.
class TransportTest : public ::testing::Test {
protected:
    TransportTest() {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char dir_template[] = "/tmp/corvala-transport-XXXXXX";
        dir = mkdtemp(dir_template);
        path = dir + "/piece.txt";
        // The stream is a temporary, closed and flushed at the end of this statement, so the file
        // is complete before any load reads it.
        std::ofstream(path) << score_text;
        core.set_execution_road(std::make_unique<RecordingRoad>(&log));
    }
    ~TransportTest() override {
        reset_global_error_counter();
        // The file goes first because rmdir only removes an empty directory.
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
    // A failed assertion here returns from load() only, not from the calling test, and then the
    // log and the sink keep their contents.
    void load() {
        ASSERT_TRUE(core.ScoreParsingFull(path, true));
        log.clear();
        sink.clear();
    }
    std::pair<TimeStatus, EventStatus> state() const {
        return {core.time_status(), core.event_status()};
    }
    // Members are destroyed in reverse order. With the core declared last, it goes first, while
    // the log that its road points to and the sink still exist.
    RecordingSink sink;
    std::string dir, path;
    std::vector<std::string> log;
    corvala_core core;
};

Value text(const std::string& s) {
    return Value(StringValue(std::make_shared<std::string>(s)));
}
Value num(double x) {
    return Value(FloatValue(x));
}

} // namespace

TEST_F(TransportTest, AFreshObjectRefusesEveryTransitionButTheStop) {
    EXPECT_EQ(state(), std::make_pair(tStopped, eNoScore));
    // Stopping without a score is accepted, yet the event status stays at eNoScore and does not
    // become eStopped.
    EXPECT_TRUE(core.mode(tStopped, eStopped));
    EXPECT_EQ(state(), std::make_pair(tStopped, eNoScore));
    EXPECT_FALSE(core.mode(tNormal, eListener));
    EXPECT_TRUE(sink.has("No score!"));
    EXPECT_EQ(state(), std::make_pair(tStopped, eNoScore));
}

TEST_F(TransportTest, ARequestToGoBackToNoScoreIsAnInternalFaultThatChangesNothing) {
    load();
    // Starts from paused and listening, a pair unlike both the fresh and the stopped one, so an
    // unwanted change of state would show.
    ASSERT_TRUE(core.mode(tPaused, eListener));
    log.clear();
    sink.clear();
    for (TimeStatus t : {tStopped, tNormal, tVirtual, tPaused}) {
        EXPECT_FALSE(core.mode(t, eNoScore));
        EXPECT_EQ(state(), std::make_pair(tPaused, eListener));
    }
    EXPECT_TRUE(log.empty());
    // One report for each of the four time statuses tried, including tPaused, which is already the
    // current one.
    ASSERT_EQ(sink.count("Internal Error (please report): "), 4u);
    EXPECT_TRUE(sink.has(" bool corvala_transport::mode(TimeStatus, EventStatus)"));
    EXPECT_TRUE(core.mode(tStopped, eStopped));
    EXPECT_EQ(state(), std::make_pair(tStopped, eStopped));
}

TEST_F(TransportTest, CommandSequencesGiveTheirStatePairs) {
    struct Step {
        const char* command;
        std::vector<Value> args;
        TimeStatus t;
        EventStatus e;
        const char* line; // a text the step posts, empty for none
    };
    load();
    EXPECT_FALSE(sink.has("error: "));
    EXPECT_EQ(state(), std::make_pair(tStopped, eStopped));
    // The steps run in sequence on one core, so each expected pair also depends on the steps
    // before it. For example, the refused start and the unknown label keep the paused pair that
    // "scrubtolabel" left, and "nextevent" then moves from paused to normal.
    const Step steps[] = {
        {"start", {text("")}, tNormal, eListener, "Starting..."},
        {"stop", {}, tStopped, eStopped, "Stopped!"},
        {"play", {}, tNormal, ePlayer, "Sequence playback from beat position 0.000000..."},
        {"stop", {}, tStopped, eStopped, ""},
        {"gotobeat", {num(2.5)}, tPaused, eListener, ""},
        {"scrubtolabel", {text("b")}, tPaused, eListener, ""},
        {"start", {text("nothing")}, tPaused, eListener, "No preloaded score for 'nothing'"},
        {"gotolabel",
         {text("nowhere")},
         tPaused,
         eListener,
         "Given cue nowhere does not exist in the score!"},
        {"nextevent", {}, tNormal, eListener, ""},
        {"stop", {}, tStopped, eStopped, ""},
    };
    for (const Step& s : steps) {
        sink.clear();
        core.run_command(s.command, s.args);
        EXPECT_EQ(state(), std::make_pair(s.t, s.e)) << s.command;
        if (*s.line) {
            EXPECT_TRUE(sink.has(s.line)) << s.command << ": " << s.line;
        }
    }
}

TEST_F(TransportTest, FastForwardsMuteAsTheirCommandSaysAndRestoreTheModes) {
    struct Case {
        const char* command;
        Value arg;
        const char* run;
    };
    const Case cases[] = {
        {"gotobeat", num(3), "virtual time, messages 1 actions off"},
        {"startfrombeat", num(3), "virtual time, messages 1 actions on"},
        {"scrubtobeat", num(3), "virtual time, messages 2 actions on"},
        {"resetfrombeat", num(3), "virtual time, messages 1 actions on"},
        {"visitbeat", num(3), "virtual time, messages 1 actions off"},
    };
    load();
    for (const Case& c : cases) {
        log.clear();
        core.run_command(c.command, {c.arg});
        // The prepared span ends 0.001 short of the requested beat: 3 gives 2.999.
        EXPECT_NE(std::find(log.begin(), log.end(), "player 0 2.999"), log.end()) << c.command;
        EXPECT_NE(std::find(log.begin(), log.end(), c.run), log.end()) << c.command;
        // Checked after each command, since a mode left over from one case would spoil the next:
        // they share a single load.
        EXPECT_EQ(core.ff_message_mode, scrub_all);
        EXPECT_TRUE(core.score_actions_on());
        EXPECT_EQ(state(), std::make_pair(tPaused, eListener)) << c.command;
        EXPECT_TRUE(core.normal_pending());
    }
}

TEST_F(TransportTest, NavigationMovesByEventsAndLabels) {
    load();
    struct Step {
        const char* command;
        const char* move; // the position update, empty for none
        const char* line;
    };
    // Each step starts where the last one stopped. Going forward from event 3 skips the rest at 4
    // and lands on 5, but going back from 5 does stop at 4. From there "previouslabel" passes over
    // "b" at 3 and reaches "a" at 1. "before_nextlabel" from 3 stops at 4, the event just before
    // "c".
    const Step steps[] = {
        {"previousevent", "", "No previous event at the current position!"},
        {"nextevent", "pos 1 kind 2", ""},
        {"nextevent", "pos 2 kind 0 tempo", ""},
        {"nextevent", "pos 3 kind 0 tempo", ""},
        {"nextevent", "pos 5 kind 0 tempo", ""}, // the rest is skipped
        {"previousevent", "pos 4 kind 3", ""},
        {"previouslabel", "pos 1 kind 3", ""},
        {"previouslabel", "", "No previous label on current position!"},
        {"nextlabel", "pos 3 kind 0", ""},
        {"before_nextlabel", "pos 4 kind 0", ""},
        {"jump", "pos 1 kind 2", ""},
        {"jump", "", "Given cue zz does not exist in the score!"},
        {"nextfwd", "", "No next event with bounded symbols at the current position!"},
    };
    for (const Step& s : steps) {
        log.clear();
        sink.clear();
        // The table has no argument column: an expected move selects the known label, an empty one
        // the unknown label.
        if (std::string(s.command) == "jump")
            core.run_command("jump", {text(*s.move ? "a" : "zz")});
        else
            core.run_command(s.command, {});
        // Only the last entry counts, as one command may log several. An empty log gives an empty
        // string, so a refused step must have logged nothing at all.
        const std::string last = log.empty() ? "" : log.back();
        EXPECT_EQ(last, s.move) << s.command;
        if (*s.line) {
            EXPECT_TRUE(sink.has(s.line)) << s.command;
        }
    }
}

TEST_F(TransportTest, TheFirstNextEventLaunchesTheTopLevelFirst) {
    load();
    core.run_command("nextevent", {});
    // Guards the index below: with fewer than two entries, the unsigned size() - 2 would wrap
    // around.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "pos 0 kind 2");
    EXPECT_EQ(log.back(), "pos 1 kind 2");
    EXPECT_EQ(core.time_status(), tNormal);
}

TEST_F(TransportTest, PlayerModeChecksItsSpan) {
    load();
    // An end before the start is refused and the state stays stopped.
    core.corvala_playmode(4.0, 2.0, "", true);
    EXPECT_TRUE(sink.has("Cannot play backward from 4 to 2."));
    EXPECT_EQ(state(), std::make_pair(tStopped, eStopped));
    // A negative end means no end: playback starts and the posted text names no final beat.
    core.corvala_playmode(4.0, -1.0, "", true);
    EXPECT_TRUE(sink.has("Sequence playback from beat position 4.000000..."));
    EXPECT_FALSE(sink.has(" to beat "));
    EXPECT_EQ(state(), std::make_pair(tNormal, ePlayer));
    sink.clear();
    core.run_command("playto", {text("nowhere")});
    EXPECT_TRUE(sink.has("Given cue nowhere does not exist in the score!"));
    core.run_command("stop", {});
    core.run_command("playfrombeat", {num(100)});
    EXPECT_TRUE(sink.has("The inquired beat position 100.000000 does not exist in the score!"));
    EXPECT_EQ(state(), std::make_pair(tNormal, eStopped));
}

TEST_F(TransportTest, AFailedLoadLeavesNoScoreAndAPreloadNeverDropsTheLoadedOne) {
    // A file that can't be loaded leaves the score pointer null, which later code can test for.
    EXPECT_FALSE(core.ScoreParsingFull(dir + "/missing.txt", true));
    EXPECT_EQ(core.get_score(), nullptr);
    EXPECT_TRUE(sink.has("Abort loading score file"));
    load();
    core.run_command("preload", {text(path), text("p")});
    core.run_command("start", {text("p")});
    Score* current = core.get_score();
    ASSERT_NE(current, nullptr);
    EXPECT_TRUE(core.PreloadedMode());
    // Overwriting the name of the current score keeps that score alive.
    core.run_command("preload", {text(path), text("p")});
    EXPECT_TRUE(sink.has("Corvala warning: Overwriting preloaded score 'p'."));
    EXPECT_EQ(core.get_score(), current);
    // Equal pointers alone would not prove that the score survived, so its contents are read too:
    // the initial rest plus six notes make 7 events.
    EXPECT_EQ(current->events().size(), 7u);
    // Clearing the preloaded scores also spares the one in use.
    core.run_command("clear", {});
    EXPECT_EQ(core.get_score(), current);
    EXPECT_EQ(current->events().size(), 7u);
}

TEST_F(TransportTest, LabelFormsDoWhatTheirBeatFormsDoAtTheLabelsBeat) {
    struct Case {
        const char* label_command;
        const char* label;
        const char* same_command; // with `same_arg`; empty: the label form does nothing
        Value same_arg;
    };
    // "b" sits at beat 2; "a" at beat 0, where the start forms start afresh.
    const Case cases[] = {
        {"gotolabel", "b", "gotobeat", num(2)},
        {"startfromlabel", "b", "startfrombeat", num(2)},
        {"resetfromlabel", "b", "resetfrombeat", num(2)},
        {"scrubtolabel", "b", "scrubtobeat", num(2)},
        {"playfromlabel", "b", "playfrombeat", num(2)},
        {"playtolabel", "b", "playtobeat", num(2)},
        {"gotolabel", "a", "start", text("")},
        {"startfromlabel", "a", "start", text("")},
        {"resetfromlabel", "a", "start", text("")},
        {"scrubtolabel", "a", "scrubtobeat", num(0)},
        {"playfromlabel", "a", "playfrombeat", num(0)},
        {"playtolabel", "a", "", num(0)},
    };
    // Runs the label form and its beat form from a fresh load each, then compares logs and final
    // states. For "playtolabel" at "a" no second command runs, so the label form must leave the
    // log empty and the state as load() left it.
    for (const Case& c : cases) {
        load();
        core.run_command(c.label_command, {text(c.label)});
        // Has to be a copy, because the next load() empties the log.
        const std::vector<std::string> by_label = log;
        const auto label_state = state();
        load();
        if (*c.same_command) core.run_command(c.same_command, {c.same_arg});
        EXPECT_EQ(by_label, log) << c.label_command << " " << c.label;
        EXPECT_EQ(label_state, state()) << c.label_command << " " << c.label;
    }
}

TEST_F(TransportTest, AJumpToACueTellsTheFollowerTheMoveCameFromOutside) {
    struct Step {
        const char* command;
        std::vector<Value> args;
        bool jump_updated;
    };
    load();
    // The order matters: the refused jump to "zz" can only show that the flag stays up because the
    // jump to "b" has just raised it.
    const Step steps[] = {
        {"start", {text("")}, false},
        {"nextevent", {}, false},
        {"jump", {text("b")}, true},
        {"jump", {text("zz")}, true}, // refused: nothing moved, the flag stays
    };
    for (const Step& s : steps) {
        core.run_command(s.command, s.args);
        ASSERT_NE(core.listening_host(), nullptr);
        // The flag is read through both the listening host and the global environment, which must
        // agree after each step.
        EXPECT_EQ(core.listening_host()->jump_updated(), s.jump_updated) << s.command;
        EXPECT_EQ(core.global_environment()->get_jump_updated(), s.jump_updated) << s.command;
    }
    // The follower's first step after the move takes the flag down.
    core.listening_host()->set_jump_updated(false);
    // Lowered through the host and read back through the environment, so a change on one side must
    // reach the other.
    EXPECT_FALSE(core.global_environment()->get_jump_updated());
}
