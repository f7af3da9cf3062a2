/*
 * Runs corvala_core without a host: RecordingCore overrides the hooks and the delivery of messages
 * to write them down, while a RecordingSink keeps the console reports. The tests build a core,
 * enter through run_command or a member, then compare calls, sent and the sink with what is
 * expected. The later ones load small scores from a temporary folder and check the file list, the
 * services that need a score, and the export. A batch handed over off the scheduler's thread waits
 * as immediate work until that is run by hand.
 */
#include "RunTime/Core/CorvalaCore.h"
#include "Base/Error.h"
#include "RecordingSink.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "Tree/Event.h"
#include "Tree/Score.h"

#include "Platform/Max/ext_console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The host as the core sees it: every hook and every sent message is written down.
class RecordingCore : public corvala_core {
public:
    std::vector<std::string> calls;
    std::vector<message_t> sent;
    std::map<std::string, size_t> tracks;

    void corvala_getcues() override { calls.push_back("getcues"); }
    // The outlet number goes into the text, so a test can tell which outlet was served.
    void corvala_action_out_tempo(int n) override { calls.push_back("tempo " + std::to_string(n)); }
    void corvala_action_out_notenum(int n) override {
        calls.push_back("notenum " + std::to_string(n));
    }
    // Overriding a name hides the base class's other overloads of it, so the using declarations
    // below bring back the forms without an argument that the tests call, such as notenumsend().
    void notenumsend(int n) override { calls.push_back("notenumsend " + std::to_string(n)); }
    void midisend(int n) override { calls.push_back("midisend " + std::to_string(n)); }
    void midiflush(int n) override { calls.push_back("midiflush " + std::to_string(n)); }
    // The value is dropped here and for midi and audioscrub, so these records show only that the
    // hook ran.
    void corvala_pulse(double) override { calls.push_back("pulse"); }
    void corvala_action_out_message(const std::string& t) override {
        calls.push_back("message " + t);
    }
    void corvala_send_midi(long, long, long) override { calls.push_back("midi"); }
    void corvala_send_timestretch(double, long) override { calls.push_back("audioscrub"); }
    void corvala_filewatcher_start(const std::string& p) override {
        calls.push_back("filewatch " + p);
    }
    void vistrelxy_set(long x, long y) override {
        calls.push_back("xy " + std::to_string(x) + " " + std::to_string(y));
    }
    // An unknown name answers 32, one past the last bit of the 32-bit mute mask, which makes the
    // mute command report an unknown track.
    size_t track_index(const std::string& name) const override {
        auto it = tracks.find(name);
        return it == tracks.end() ? 32 : it->second;
    }
    using corvala_callback::midiflush;
    using corvala_callback::midisend;
    using corvala_callback::notenumsend;

protected:
    // Messages end here in the order they leave the core, after the cap and the removal of empty
    // ones.
    void deliver(const message_t& m) override { sent.push_back(m); }
};

Value num(double x) {
    return Value(FloatValue(x));
}
Value integer(long x) {
    return Value(IntValue(x));
}
Value text(const std::string& s) {
    return Value(StringValue(std::make_shared<std::string>(s)));
}

class CoreTest : public ::testing::Test {
protected:
    // Reports made outside any object must not leak into other programs' counts.
    ~CoreTest() override { reset_global_error_counter(); }
    // As a fixture member it outlives the cores made inside a test body, so it is still there for
    // reports they make while being destroyed.
    RecordingSink sink;
};

const char* const all_commands[] = {"filewatchset",
                                    "version",
                                    "score",
                                    "read",
                                    "preload",
                                    "clear",
                                    "compil",
                                    "start",
                                    "stop",
                                    "printscore",
                                    "printfwd",
                                    "bachscore",
                                    "trace_mode_change",
                                    "verbose()",
                                    "variance",
                                    "analysis",
                                    "actions",
                                    "getlabels",
                                    "gotocue",
                                    "visitlabel",
                                    "visitbeat",
                                    "resetfromlabel",
                                    "resetfrombeat",
                                    "gotolabel",
                                    "gotobeat",
                                    "scrubtolabel",
                                    "scrubtobeat",
                                    "jumptocue",
                                    "jumptolabel",
                                    "startfromlabel",
                                    "startfrombeat",
                                    "nextevent",
                                    "nexteventwithsil",
                                    "jump",
                                    "nextfwd",
                                    "nextaction",
                                    "nextlabel",
                                    "nextlabeltempo",
                                    "before_nextlabel",
                                    "previouslabel",
                                    "previousevent",
                                    "preventzigzag",
                                    "sight_playing",
                                    "bypass_temporeset",
                                    "temposmoothness",
                                    "tempo_alpha",
                                    "gamma",
                                    "tune",
                                    "calibrate",
                                    "nofharm",
                                    "tempo",
                                    "tempo_estimation",
                                    "tempo_limitation",
                                    "tempo_coef",
                                    "calibration_mode",
                                    "pedal",
                                    "pedalcoeff",
                                    "pedaltime",
                                    "play",
                                    "playfrom",
                                    "playto",
                                    "playfromlabel",
                                    "playtolabel",
                                    "playtobeat",
                                    "playfrombeat",
                                    "setvar",
                                    "suivi",
                                    "harmlist",
                                    "info",
                                    "static_analysis",
                                    "killall",
                                    "killall_and_osc",
                                    "obsexp",
                                    "normin",
                                    "piano",
                                    "decodewindow",
                                    "playstring",
                                    "playstring_append",
                                    "get_current_score",
                                    "mute",
                                    "unmute",
                                    "get_patch_receivers",
                                    "add_completion_string",
                                    "vist_trace",
                                    "updatepos",
                                    "midi",
                                    "audioscrub",
                                    "musician_tempo",
                                    "reset_musician_tempo",
                                    "musician_tempo_from_markers",
                                    "musician_tempo_from_accompaniment",
                                    "pulse",
                                    "message",
                                    "vistrelwidth_set",
                                    "vistrelheight_set",
                                    "vistrelxy_set"};

} // namespace

TEST_F(CoreTest, TheTableHoldsExactlyTheNinetySixCommandsByExactName) {
    RecordingCore core;
    const corvala_command_table& table = core.command_table();
    // The list above holds 96 distinct names; finding each of them in a table of 96 entries also
    // proves that the table has no further command.
    EXPECT_EQ(table.size(), 96u);
    for (const char* name : all_commands)
        EXPECT_NE(table.find(name), nullptr) << name;
    // Lookup folds no case, trims no space and does not add the parentheses that belong to
    // verbose().
    for (const char* name : {"Stop", "stop ", "", "verbose"})
        EXPECT_EQ(table.find(name), nullptr);
    struct Kind {
        const char* name;
        cmd kind;
    };
    // One command for each argument kind tested, so a command registered under another kind shows
    // up by name.
    const Kind kinds[] = {{"resetfromlabel", cmd_string}, {"version", cmd_int},
                          {"setvar", cmd_string_value},   {"harmlist", cmd_float_list},
                          {"compil", cmd_string_list},    {"midi", cmd_int_int_int},
                          {"audioscrub", cmd_float_int},  {"musician_tempo", cmd_nim},
                          {"preload", cmd_string_string}, {"analysis", cmd_int_int}};
    for (const Kind& k : kinds)
        EXPECT_EQ(table.find_function(k.name)->kind, k.kind) << k.name;
    // Filling the table a second time must neither add entries nor move them, so the pointer taken
    // before is compared with the one found after.
    const CommandEntry* before = table.find("stop");
    core.init_internal_func_map();
    EXPECT_EQ(table.size(), 96u);
    EXPECT_EQ(table.find("stop"), before);
}

TEST_F(CoreTest, ArgumentsAreCheckedByKindBeforeTheOperationRuns) {
    struct Case {
        const char* name;
        std::vector<Value> args;
        bool accepted;
        const char* call; // what the host saw, empty for none
    };
    // Numbers pass between integer and float kinds, so pulse takes 2 and vistrelxy_set cuts 20.7
    // to 20, but a text is no number. Too few arguments and an extra one are both refused. A float
    // list may be empty, so harmlist is accepted without any argument, and it calls no recorded
    // hook, which is why accepted and call are separate columns.
    const Case cases[] = {
        {"pulse", {num(1.5)}, true, "pulse"},
        {"pulse", {integer(2)}, true, "pulse"},
        {"pulse", {text("x")}, false, ""},
        {"pulse", {}, false, ""},
        {"message", {text("hello")}, true, "message hello"},
        {"message", {num(1)}, false, ""},
        {"midi", {integer(1), integer(2), num(3)}, true, "midi"},
        {"midi", {integer(1), integer(2)}, false, ""},
        {"audioscrub", {num(0.5), integer(1)}, true, "audioscrub"},
        {"vistrelxy_set", {integer(10), num(20.7)}, true, "xy 10 20"},
        {"filewatchset", {text("/tmp/a.txt")}, true, "filewatch /tmp/a.txt"},
        {"getlabels", {}, true, "getcues"},
        {"getlabels", {integer(1)}, false, ""},
        {"harmlist", {}, true, ""},
        {"musician_tempo", {num(1)}, false, ""},
        {"nosuchcommand", {}, false, ""},
    };
    for (const Case& c : cases) {
        // A new core for each row keeps calls down to what that row caused; the sink is shared and
        // read after the loop.
        RecordingCore core;
        EXPECT_EQ(core.run_command(c.name, c.args), c.accepted) << c.name;
        if (*c.call) {
            EXPECT_EQ(core.calls, std::vector<std::string>{c.call}) << c.name;
        } else {
            EXPECT_TRUE(core.calls.empty()) << c.name;
        }
    }
    EXPECT_TRUE(sink.has("nosuchcommand command is not defined"));
    EXPECT_TRUE(sink.has("pulse command requires 1 arguments, 0 provided"));
}

TEST_F(CoreTest, RemoteSendersCannotLoadPathsRunCodeOrSetVariables) {
    RecordingCore core;
    for (const char* name :
         {"playstring", "compil", "score", "read", "preload", "filewatchset", "setvar"}) {
        // Each of these entries must carry the flag; the refusal itself is then tried with one of
        // them.
        EXPECT_FALSE(core.command_table().find_function(name)->remote_allowed) << name;
    }
    EXPECT_FALSE(core.run_command("filewatchset", {text("/etc/passwd")}, command_origin::remote));
    EXPECT_TRUE(core.calls.empty());
    EXPECT_TRUE(sink.has("filewatchset command may not be run by a remote sender"));
    EXPECT_TRUE(core.run_command("pulse", {num(1)}, command_origin::remote));
    // Without an origin argument the command does not count as remote, and it runs.
    EXPECT_TRUE(core.run_command("filewatchset", {text("/tmp/s.txt")}));
}

TEST_F(CoreTest, ABatchSendsItsFirst512MessagesAndReportsTheRest) {
    struct Case {
        size_t size;
        short verbosity;
        size_t sent;
        size_t unsent_lines;
        bool refused;
    };
    // The cut is at 512: with 520 messages the last 8 are dropped, and at verbosity 1 each of them
    // gets a line of its own; at 0 there is just the refusal.
    const Case cases[] = {{512, 0, 512, 0, false},
                          {513, 0, 512, 0, true},
                          {513, 1, 512, 1, true},
                          {520, 1, 512, 8, true}};
    for (const Case& c : cases) {
        RecordingSink local;
        RecordingCore core;
        core.corvala_verbosity(c.verbosity);
        MessageBatch batch;
        // Each message carries its index, so a last argument of 511 shows that the head of the
        // batch was kept.
        for (size_t i = 0; i < c.size; ++i)
            batch.push_back({"r", {double(i)}});
        core.send_messages(batch);
        EXPECT_EQ(core.sent.size(), c.sent);
        EXPECT_EQ(core.sent.front().args[0], 0.0);
        EXPECT_EQ(core.sent.back().args[0], 511.0);
        EXPECT_EQ(local.has("Cowardly refuse to send " + std::to_string(c.size) +
                            " messages: keep the first 512"),
                  c.refused);
        EXPECT_EQ(local.count("unsent message: [0] msg:\tr "), c.unsent_lines);
    }
}

TEST_F(CoreTest, AnEmptyMessageIsWarnedAndCountsTowardTheCap) {
    RecordingCore core;
    MessageBatch batch{{"empty", {}}};
    // With the empty message in front the batch has 513 entries; the first 512 are kept, and the
    // empty one among them is not delivered, which leaves 511.
    for (int i = 0; i < 512; ++i)
        batch.push_back({"r", {double(i)}});
    core.send_messages(batch);
    EXPECT_EQ(core.sent.size(), 511u);
    EXPECT_TRUE(sink.has("Empty message empty !"));
    EXPECT_TRUE(sink.has("Cowardly refuse to send 513 messages"));
}

TEST_F(CoreTest, AMutedFastForwardDiscardsBatchesAndTheFormerModeSendsAgain) {
    RecordingCore core;
    core.out_batch.push_back({"a", {1}});
    // In this mode the batch is emptied and not returned, so message a is lost for good: after the
    // mode changes, the next batch starts with b.
    core.ff_message_mode = scrub_mute;
    EXPECT_EQ(core.prepare_out_messages(nullptr), nullptr);
    EXPECT_TRUE(core.out_batch.empty());
    core.ff_message_mode = scrub_all;
    core.out_batch.push_back({"b", {2}});
    // The caller owns the batch returned, so the test puts it in a unique_ptr.
    std::unique_ptr<MessageBatch> out(core.prepare_out_messages(nullptr));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->front().receiver, "b");
}

TEST_F(CoreTest, AnUnreachableReceiverIsNamedOnceUntilReset) {
    RecordingCore core;
    // The first call for a name answers true and remembers it; a later call answers false until
    // the reset.
    EXPECT_TRUE(core.bad_receiver("x"));
    EXPECT_FALSE(core.bad_receiver("x"));
    core.reset_bad_receiver();
    EXPECT_TRUE(core.bad_receiver("x"));
}

TEST_F(CoreTest, SendersReachOnlyTheOutletsTheObjectHas) {
    RecordingCore core;
    core.notenumsend();
    EXPECT_TRUE(core.calls.empty());
    // Each sender looks its outlet up by name and passes the number found to the hook; with no
    // entry, as above, it does nothing.
    core.outlet_map = {{"NOTENUM", 3}, {"TEMPO", 1}, {"MIDIOUT", 2}};
    core.notenumsend();
    core.temposend();
    core.midiflush();
    EXPECT_EQ(core.calls, (std::vector<std::string>{"notenumsend 3", "tempo 1", "midiflush 2"}));
}

TEST_F(CoreTest, OutletRoutinesRunFromTheHighestOutletDown) {
    RecordingCore core;
    core.corvala_actions_out();
    EXPECT_TRUE(core.calls.empty());
    // The position in this list is the outlet number. The same routine stands at 0 and 2, so the
    // recorded numbers show both the order and that each call gets its own index.
    core.outlet_routines = {&corvala_callback::corvala_action_out_notenum,
                            &corvala_callback::corvala_action_out_tempo,
                            &corvala_callback::corvala_action_out_notenum};
    core.corvala_actions_out();
    EXPECT_EQ(core.calls, (std::vector<std::string>{"notenum 2", "tempo 1", "notenum 0"}));
}

TEST_F(CoreTest, ScoreActionsSwitchTakesOnlyItsThreeSpellings) {
    RecordingCore core;
    struct Step {
        const char* word;
        bool flag;
        const char* line;
    };
    // The core is kept from step to step: the refused oN leaves the flag at false, as the OFF
    // before it set it.
    const Step steps[] = {{"off", false, "Turning remote forwarding OFF."},
                          {"On", true, "Turning remote forwarding ON."},
                          {"OFF", false, "Turning remote forwarding OFF."},
                          {"oN", false, "Score actions can be just turned On or Off!"}};
    for (const Step& s : steps) {
        core.run_command("actions", {text(s.word)});
        EXPECT_EQ(core.score_actions_on(), s.flag) << s.word;
        EXPECT_TRUE(sink.has(s.line)) << s.word;
    }
}

TEST_F(CoreTest, TrackMutesFollowTheNamedTracks) {
    RecordingCore core;
    core.tracks = {{"strings", 2}, {"brass", 5}};
    core.run_command("mute", {text("strings")});
    // Muting twice sets the same bit, so the single unmute below is enough to clear it.
    core.run_command("mute", {text("strings")});
    // One muted track in common with the given set is enough: 2 is muted, 5 is not.
    EXPECT_TRUE(core.muted(std::bitset<32>().set(2).set(5)));
    EXPECT_FALSE(core.muted(std::bitset<32>()));
    core.run_command("unmute", {text("strings")});
    EXPECT_FALSE(core.muted(std::bitset<32>().set(2)));
    core.run_command("mute", {text("winds")});
    EXPECT_TRUE(sink.has("corvala::mute: Unknown track 'winds'"));
    EXPECT_TRUE(core.mute_mask().none());
    using numbered = void (corvala_track::*)(size_t);
    // The mask has bits 0 to 31, so 32 must throw and not be ignored. The text expected is that of
    // the library's bitset set(), for the unset function too, and another standard library may
    // word it differently.
    const numbered changes[] = {&corvala_track::set_mute_track, &corvala_track::unset_mute_track};
    for (numbered change : changes)
        try {
            (core.*change)(32);
            ADD_FAILURE() << "bit 32 accepted";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "bitset set argument out of range");
        }
}

TEST_F(CoreTest, VerbosityIsNarrowedTo16Bits) {
    RecordingCore core;
    core.run_command("verbose()", {integer(70000)});
    // 70000 - 65536 = 4464, what is left in 16 bits.
    EXPECT_EQ(core.verbose(), 4464);
    EXPECT_TRUE(sink.has("verbose() set to 4464."));
}

TEST_F(CoreTest, TheLastSeenCoreIsTheNewestAndGoesWithIt) {
    auto first = std::make_unique<RecordingCore>();
    auto second = std::make_unique<RecordingCore>();
    EXPECT_EQ(last_seen_corvalacore_object(), second.get());
    // Destroying the newest core clears the pointer; it does not fall back to the first, which is
    // still alive.
    second.reset();
    EXPECT_EQ(last_seen_corvalacore_object(), nullptr);
    auto third = std::make_unique<RecordingCore>();
    // An older core that goes away must leave the pointer to the newer one alone.
    first.reset();
    EXPECT_EQ(last_seen_corvalacore_object(), third.get());
}

TEST_F(CoreTest, CompilHandsItsSignatureToTheCompiler) {
    RecordingCore core;
    // A name alone is too short a signature and is refused as a bad argument list; the full one
    // below gets as far as the compiler's own report.
    core.run_command("compil", {text("f")});
    EXPECT_TRUE(sink.has("@compil: bad argument list (fctname, returntype, arg1type, ...) [c]"));
    // The compiler is asked for the function, which this instance does not know.
    core.run_command("compil", {text("@nowhere"), text("int"), text("float")});
    EXPECT_TRUE(sink.has("cannot compile unknown function '@nowhere' (a)"));
}

TEST_F(CoreTest, AnAssertionFlushOffTheSchedulerThreadHandsTheBatchOver) {
    RecordingCore core;
    core.out_batch.push_back({"a", {1}});
    // The test thread is not the scheduler's, so the batch is not sent here but moved into one
    // piece of immediate work.
    corvala_message::purge_messages_when_assertion_fails(&core);
    EXPECT_TRUE(core.sent.empty());
    EXPECT_TRUE(core.out_batch.empty());
    EXPECT_EQ(core.global_scheduler().immediate_count(), 1u);
}

TEST_F(CoreTest, ThreadProtectionIsCheckedOnlyWithOneCore) {
    auto one = std::make_unique<RecordingCore>();
    // With a single core the answer follows the lock: false without it, true while hold is alive.
    EXPECT_FALSE(check_thread_protected());
    {
        ProtectEnv hold(one->global_environment());
        EXPECT_TRUE(check_thread_protected());
    }
    // With a second core alive the check answers true though no lock is held here, so true says
    // nothing about the lock then.
    RecordingCore two;
    EXPECT_TRUE(check_thread_protected());
}

namespace {

// A private folder of score files, removed with everything in it.
struct ScoreFolder {
    ScoreFolder() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a literal.
        char name[] = "/tmp/corvala-core-XXXXXX";
        path = mkdtemp(name);
    }
    ~ScoreFolder() { std::filesystem::remove_all(path); }
    std::string write(const std::string& name, const std::string& text) const {
        const std::string p = path + "/" + name;
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before the path is returned.
        std::ofstream(p) << text;
        return p;
    }
    std::string path;
};

// Answers the host's file search from a fixed table.
class SearchingCore : public RecordingCore {
public:
    // Keys are bare file names, without folder or quotes.
    std::map<std::string, std::string> found;
    // By file name: the scanner may ask with the name as written or as resolved.
    std::string GetFullFilePath(const std::string& name) override {
        // Quotes are stripped and the folder cut off before the lookup; an empty answer means not
        // found.
        std::string bare = name;
        bare.erase(std::remove(bare.begin(), bare.end(), '"'), bare.end());
        auto it = found.find(std::filesystem::path(bare).filename().string());
        return it == found.end() ? std::string() : it->second;
    }
};

} // namespace

TEST_F(CoreTest, EachLoadRecordsTheFilesItIncludedForTheWatcher) {
    ScoreFolder folder;
    const std::string part = folder.write("part.score", "NOTE 62 1\n");
    const std::string other = folder.write("other.score", "NOTE 64 1\n");
    struct Case {
        const char* main_text;
        std::map<std::string, std::string> found; // what the host's search answers
        std::vector<std::string> included;        // by file name
    };
    const Case cases[] = {
        {"NOTE 60 1\n@insert \"" /* absolute */, {}, {"main.score", "part.score"}},
        {"NOTE 60 1\n@insert \"elsewhere.score\"\n",
         {{"elsewhere.score", other}},
         {"main.score", "other.score"}},
        {"NOTE 60 1\n", {}, {"main.score"}},
    };
    SearchingCore core;
    for (const Case& c : cases) {
        std::string text = c.main_text;
        // The folder's path is known only at run time, so a row that ends in an open quote is
        // completed here with the absolute path of part.score.
        if (text.back() == '"') text += part + "\"\n";
        core.found = c.found;
        // The same file is overwritten for each row and loaded by the same core, so the last row,
        // which lists main.score alone, also shows that a load forgets the files of the one
        // before.
        const std::string main = folder.write("main.score", text);
        ASSERT_TRUE(core.ScoreParsingFull(main, true)) << text;
        std::vector<std::string> names;
        for (const std::string& p : core.included_files())
            names.push_back(std::filesystem::path(p).filename().string());
        EXPECT_EQ(names, c.included) << text;
        for (const std::string& p : core.included_files()) {
            // Known also by another spelling of its path.
            const std::filesystem::path f(p);
            // Puts a dot folder into the path, as in folder/./main.score, which names the same
            // file.
            const std::string detour = (f.parent_path() / "." / f.filename()).string();
            EXPECT_TRUE(core.already_included(detour)) << p << " as " << detour;
        }
        EXPECT_FALSE(core.already_included(folder.path + "/never.score"));
    }
}

TEST_F(CoreTest, ScoreServicesNeedALoadedScoreAndThenDoTheirWork) {
    ScoreFolder folder;
    const std::string main = folder.write("main.score", "BPM 60\nNOTE 60 1 first\nNOTE 62 1\n");
    struct Case {
        const char* command;
        std::vector<Value> args;
        const char* without_score; // the report without a loaded score
        const char* with_score;    // a text posted with one; empty: none expected
    };
    const Case cases[] = {
        {"printfwd", {}, "No current valid score.", ""},
        {"bachscore", {text("dest")}, "corvala::bachscore: No current valid score.", ""},
        {"static_analysis",
         {},
         "Static Analysis: no score to analyze",
         "Static Analysis: dot file in "},
    };
    // The utility true exits at once, so an editor started through this variable cannot hold up
    // the test.
    setenv("EDITOR", "true", 1);
    for (const Case& c : cases) {
        RecordingCore core;
        core.open_viewers = false;
        sink.clear();
        core.run_command(c.command, c.args);
        EXPECT_TRUE(sink.has(c.without_score)) << c.command;
        ASSERT_TRUE(core.ScoreParsingFull(main, true));
        // Cleared again after the load, so a report from loading or from the first run cannot
        // affect the checks on the second run.
        sink.clear();
        core.run_command(c.command, c.args);
        EXPECT_FALSE(sink.has("error: ")) << c.command;
        if (*c.with_score) {
            EXPECT_TRUE(sink.has(c.with_score)) << c.command;
        }
    }
    unsetenv("EDITOR");
}

TEST_F(CoreTest, TheNotationExportSendsOneStringPerLineToTheReceiver) {
    ScoreFolder folder;
    const std::string main = folder.write("main.score", "BPM 60\nNOTE 60 1\nCHORD (60 64) 2\n");
    RecordingCore core;
    ASSERT_TRUE(core.ScoreParsingFull(main, true));
    // The expected lines come from the score's own export, so this checks the transport, one line
    // to a message, and not the notation.
    std::vector<std::string> expected;
    core.get_score()->bach_score(expected);
    ASSERT_FALSE(expected.empty());
    core.sent.clear();
    core.run_command("bachscore", {text("dest")});
    // Off the scheduler's thread the batch leaves through the message clock.
    core.global_scheduler().run_immediate();
    ASSERT_EQ(core.sent.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(core.sent[i].receiver, "dest");
        ASSERT_EQ(core.sent[i].values.size(), 1u);
        EXPECT_EQ(core.sent[i].values[0]->get_ustring(), expected[i]);
    }
}

TEST_F(CoreTest, ThePreloadedReinitialisationFlushesMidiOnlyWithAMidiOutlet) {
    struct Case {
        std::map<std::string, int> outlets;
        std::vector<std::string> calls;
    };
    // TEMPO has an outlet in the second row yet stays silent; only MIDIOUT leads to a call.
    const Case cases[] = {
        {{}, {}},
        {{{"MIDIOUT", 4}, {"TEMPO", 1}}, {"midiflush 4"}},
    };
    for (const Case& c : cases) {
        RecordingCore core;
        core.outlet_map = c.outlets;
        // Starting from a value other than zero shows that rnow is put back to 0, with or without
        // outlets.
        core.global_environment()->rnow = 7.0;
        core.corvala_init_preloaded();
        EXPECT_EQ(core.calls, c.calls);
        EXPECT_EQ(core.global_environment()->rnow, 0.0);
    }
}
