/*
 * Drives corvala objects through the host (messages, MIDI lists, signal blocks, score events) and
 * compares what comes out: outlet writes, stored observations, armed clocks, console lines and
 * deliveries to receivers. The fixture writes a three-event score to a temporary directory and
 * supplies its own aligner, while a recorder turns one object's writes into strings. Tests about
 * positions load the score, step with corvala_nextEvent and clear the recorder between steps,
 * because it accumulates. Outlet numbers depend on the creation arguments: main, tempo and label
 * come first, then the declared outlets, but audio outlets go before main.
 */
#include "CorvalaFixture.h"

#include "Exp/Values/Values.h"
#include "Listening/CorvAlign.h"
#include "Listening/ListeningInterface.h"
#include "Listening/MidiObservation.h"
#include "RunTime/Core/MessageFacet.h"
#include "RunTime/Execution/ExecutionRoad.h"
#include "RunTime/Execution/ExecutionScope.h"
#include "Tree/Score.h"

#include <cstdio>

namespace {

// The first pitch is written 60 and the others in hundredths, yet both end up on one scale: the
// tests find 6000 for the first note in traced_notes and 60 on the outlets.
const char* const score_text = "BPM 60\n"
                               "NOTE 60 1 intro\n"
                               "CHORD (6000 6400 6700) 1 ch\n"
                               "NOTE 6200 1 last\n";

// The writes of one object, as "OUTLET SELECTOR ATOMS".
class Outlets {
public:
    // Recording starts at construction, so an instance built after with_score does not show the
    // bang of the score's loading.
    explicit Outlets(t_object* x) : x_(x) {}
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        // The recorder is not bound to x_, so writes of other objects have to be filtered out here
        // by pointer.
        for (const host_outlet::Write& w : recorder_.records())
            if (w.object == x_) {
                std::string line = std::to_string(w.outlet) + " " + w.selector->s_name;
                // A write without atoms ends at its selector: a bang on outlet 8 reads "8 bang",
                // with no trailing space.
                if (!w.atoms.empty()) line += " " + host_atom::to_text(w.atoms);
                out.push_back(line);
            }
        return out;
    }
    // Drops the records of other objects too, since the filter is applied when the lines are read.
    void clear() { recorder_.clear(); }

private:
    t_object* x_;
    host_outlet::Recorder recorder_{host_outlet::listeners()};
};

// An aligner that hears the pitches it is given, without silence; it outlives the
// objects of a test.
class HearingAligner : public AbstractCorvAlign {
public:
    float get_pitchobs() const override { return 1.0f; }
    // An index asked for the first time gets an empty vector. Entries of a std::map do not move,
    // so a reference handed out earlier stays valid when others are added.
    std::vector<float>& get_rt_obs(int i) override { return obs_[i]; }
    // A mode that was never set reads as 0, which is what operator[] puts in a new int entry.
    int& get_obsmode_map(int i) override { return modes_[i]; }
    void set_obsmode_map(int i, int mode) override { modes_[i] = mode; }

private:
    std::map<int, std::vector<float>> obs_;
    std::map<int, int> modes_;
};

class InputOutput : public CorvalaHost {
protected:
    // The aligner is attached before the read message goes out, so the score is loaded with it
    // already in place.
    t_corvala* with_score(const std::string& args) {
        t_corvala* x = make(args);
        x->obj->attach_aligner(&hearing);
        std::string path = dir.write("s.score", score_text);
        host_runtime::send_text(ob(x), "read " + path);
        return x;
    }
    HearingAligner hearing;
    TempDir dir;
};

// An observation is a flat run of pitch, velocity, pitch, velocity, so two notes make four floats.
// The three layouts check that the list lands at the MIDI input wherever that inlet sits.
TEST_F(InputOutput, AMidiListReachesTheObservationOfItsInletWithoutAligningAtOnce) {
    struct input_case {
        const char* args;
        long inlet;
    };
    // Inlets are numbered in the order declared: MIDI alone is inlet 0, and after KL or HZ it is
    // inlet 1.
    const input_case cases[] = {{"MIDI", 0}, {"@INLET KL MIDI", 1}, {"@INLET HZ MIDI", 1}};
    for (const input_case& c : cases) {
        t_corvala* x = make(c.args);
        EXPECT_EQ(host_runtime::send_to_inlet(ob(x), c.inlet, "list", atoms("60 100")),
                  MAX_ERR_NONE);
        const std::vector<float>* obs = x->obj->observation(int(c.inlet));
        ASSERT_NE(obs, nullptr) << c.args;
        EXPECT_EQ(*obs, (std::vector<float>{60.0f, 100.0f})) << c.args;
        // A second note before the poll's step waits beside the first.
        host_runtime::send_to_inlet(ob(x), c.inlet, "list", atoms("62 90"));
        EXPECT_EQ(*x->obj->observation(int(c.inlet)),
                  (std::vector<float>{60.0f, 100.0f, 62.0f, 90.0f}));
        // The second atom is not a number, so the list is dropped as a whole: the size stays 4
        // instead of growing to 5 with the pitch alone.
        host_runtime::send_to_inlet(ob(x), c.inlet, "list", atoms("64 foo"));
        EXPECT_EQ(x->obj->observation(int(c.inlet))->size(), 4u);
        free(x);
    }
}

// A MIDI list is one note: any other is refused whole, and the notes already waiting and
// what the follower hears stay as they were.
TEST_F(InputOutput, AMidiListThatIsNotOneNoteIsRefusedWhole) {
    struct Case {
        const char* list;
        bool refused;
    };
    // Three atoms, a lone pitch and two notes in one list are refused. The last row is the
    // control: it shows that the same path does take a proper pair.
    const Case cases[] = {
        {"60 100 5", true}, {"60", true}, {"60 100 62 90", true}, {"60 100", false}};
    for (const Case& c : cases) {
        TempDir scores;
        t_corvala* x = make("MIDI");
        host_runtime::send_text(ob(x), "read " + scores.write("s.score", score_text));
        host_runtime::send_text(ob(x), "start");
        // This note waits ahead of the list under test, so 2 floats remain after a refusal and 4
        // once 60 100 has joined it.
        host_runtime::send_text(ob(x), "list 62 90");
        console_.clear();
        host_runtime::send_text(ob(x), std::string("list ") + c.list);
        // Copied before the clock is advanced, because the poll's step takes up the waiting notes.
        const std::vector<float> waiting = *x->obj->observation(0);
        EXPECT_EQ(waiting.size(), c.refused ? 2u : 4u) << c.list;
        EXPECT_EQ(error_contains("BAD MIDI MESSAGE! Inputs should be pitch+velocity lists."),
                  c.refused)
            << c.list;
        // The poll's step reads what waits: 60 sounds only when its note was taken.
        host_runtime::advance(50);
        const MidiObservation* heard = x->obj->corv_align()->midi();
        ASSERT_NE(heard, nullptr);
        const auto& grid = MidiObservation::grid();
        // Finds the index of the pitch in the grid and reads the note state at that index. The
        // pitch must be on the grid: otherwise find returns the end, which belongs to no note.
        const auto at = [&](float pitch) {
            return heard->notes()[static_cast<size_t>(std::find(grid.begin(), grid.end(), pitch) -
                                                      grid.begin())];
        };
        EXPECT_EQ(at(60) > MidiObservation::released, !c.refused) << c.list;
        EXPECT_GT(at(62), MidiObservation::released) << c.list;
        // The console was cleared after the set-up messages, so this counts the tested list alone:
        // one line for a refusal, none for a note that was taken.
        EXPECT_EQ(errors().size(), c.refused ? 1u : 0u) << c.list;
        free(x);
    }
}

TEST_F(InputOutput, OtherInputsReplaceTheirObservation) {
    t_corvala* x = make("@INLET MIDI HZ");
    host_runtime::send_to_inlet(ob(x), 1, "float", atoms("440.5"));
    host_runtime::send_to_inlet(ob(x), 1, "int", atoms("220"));
    // Unlike MIDI notes, which queue up, the int takes the place of 440.5 and is kept as a float,
    // so a single value remains.
    EXPECT_EQ(*x->obj->observation(1), std::vector<float>{220.0f});
    EXPECT_EQ(x->obj->obs_iomap(), (std::map<std::string, int>{{"HZ", 1}, {"MIDI", 0}}));
}

// The count covers the armed clocks of the whole host. The object with two inputs is therefore
// started first: a count still at 0 shows that it armed nothing, and the 1 that follows belongs to
// the MIDI object.
TEST_F(InputOutput, TheMidiPollRunsOnlyBetweenStartAndStopForAMidiOnlyObject) {
    t_corvala* midi = make("MIDI");
    t_corvala* both = make("@INLET MIDI HZ");
    EXPECT_EQ(host_clock::armed_count(), 0u);
    host_runtime::send_text(ob(both), "start");
    EXPECT_EQ(host_clock::armed_count(), 0u);
    host_runtime::send_text(ob(midi), "start");
    EXPECT_EQ(host_clock::armed_count(), 1u);
    // The clock arms itself again at every tick.
    host_runtime::advance(100);
    EXPECT_EQ(host_clock::armed_count(), 1u);
    // 512 samples at 44100 Hz last 512 / 44100 * 1000 = 11.60998 ms; this holds before any signal
    // set-up has run.
    EXPECT_NEAR(midi->obj->period_ms(), 512.0 / 44100.0 * 1000.0, 1e-5);
    host_runtime::send_text(ob(midi), "stop");
    EXPECT_EQ(host_clock::armed_count(), 0u);
    // A jump arms the clock again after stop, without a start in between.
    host_runtime::send_text(ob(midi), "gotobeat 1");
    EXPECT_EQ(host_clock::armed_count(), 1u);
}

TEST_F(InputOutput, SignalIsProcessedOnlyWhereAudioIsDeclaredAndOutletsCarrySilence) {
    t_corvala* audio = make();
    t_corvala* midi = make("MIDI");
    t_corvala* out = make("MIDI @OUTLET AUDIO1 AUDIO2");
    ASSERT_TRUE(host_runtime::dsp_start(48000, 128));
    EXPECT_EQ(audio->obj->Samplerate(), 48000.0f);
    EXPECT_EQ(audio->obj->Blocksize(), 128.0f);
    // The MIDI object declares no audio input and still takes over the new sample rate.
    EXPECT_EQ(midi->obj->Samplerate(), 48000.0f);
    EXPECT_EQ(host_runtime::run_signal_blocks(3), 3);
    for (long k = 0; k < 2; ++k) {
        std::vector<double> samples = host_dsp::last_output(ob(out), k);
        // The size is asserted before the samples are compared, since an empty buffer would pass
        // the loop without a single check.
        ASSERT_EQ(samples.size(), 128u);
        for (double s : samples)
            EXPECT_EQ(s, 0.0);
    }
    host_runtime::dsp_stop();
}

// After the three fixed outlets 0 to 2, the five declared ones take 3 (NOTENUM) to 7 (ENDBANG),
// which leaves number 8 for the load bang.
TEST_F(InputOutput, ALoadedScoreBangsTheLoadOutletAndPositionsReachTheirOutlets) {
    t_corvala* x = make("@OUTLET NOTENUM MIDIOUT SCORETEMPO TDIST ENDBANG");
    x->obj->attach_aligner(&hearing);
    Outlets outlets(ob(x));
    std::string path = dir.write("s.score", score_text);
    host_runtime::send_text(ob(x), "read " + path);
    EXPECT_EQ(outlets.lines(), std::vector<std::string>{"8 bang"});
    // The first step reaches intro. Its writes are cleared, so the lines compared next come from
    // the step to the chord alone.
    x->obj->corvala_nextEvent();
    outlets.clear();
    x->obj->corvala_nextEvent();
    // Highest outlet first: TDIST, SCORETEMPO, MIDIOUT (the note before ends: the chord
    // does not tie it), NOTENUM, LABEL, TEMPO, MAIN; ENDBANG only at the last event.
    std::vector<std::string> lines = outlets.lines();
    // Twelve lines are one each for TDIST, SCORETEMPO, LABEL, TEMPO and MAIN, four on MIDIOUT and
    // three on NOTENUM.
    ASSERT_EQ(lines.size(), 12u);
    // rfind with start 0 is a prefix test. The tempo's value is left open, so its line is checked
    // by outlet and type and then removed before the exact comparison.
    EXPECT_EQ(lines[10].rfind("1 float ", 0), 0u);
    lines.erase(lines.begin() + 10);
    // Pitch 60 belongs to both events, so its note-off has to precede its new note-on; the other
    // way round the off would silence the chord's 60.
    EXPECT_EQ(lines,
              (std::vector<std::string>{"6 int 0", "5 float 60.0", "4 list 60 0", "4 list 60 127",
                                        "4 list 64 127", "4 list 67 127", "3 float 60.0",
                                        "3 float 64.0", "3 float 67.0", "2 ch", "0 int 2"}));
    outlets.clear();
    x->obj->corvala_nextEvent();
    lines = outlets.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "7 bang"), lines.end());
}

TEST_F(InputOutput, TheMidiOutletEndsWhatSoundsBeforeTheNextNote) {
    t_corvala* x = with_score("@OUTLET MIDIOUT");
    Outlets outlets(ob(x));
    x->obj->corvala_nextEvent();
    x->obj->corvala_nextEvent();
    // Two steps have passed intro and the chord, so the chord's three notes are sounding when the
    // recorder is emptied.
    outlets.clear();
    x->obj->corvala_nextEvent();
    std::vector<std::string> midi;
    for (const std::string& line : outlets.lines())
        if (line.rfind("3 ", 0) == 0) midi.push_back(line);
    EXPECT_EQ(midi, (std::vector<std::string>{"3 list 60 0", "3 list 64 0", "3 list 67 0",
                                              "3 list 62 127"}));
    // sounding_notes holds midicents, 6200, where the outlet sends 62. After midiflush the note
    // has received velocity 0 and the list is empty, so a second flush has nothing listed to end.
    EXPECT_EQ(x->obj->sounding_notes, std::vector<float>{6200.0f});
    outlets.clear();
    x->obj->midiflush();
    EXPECT_EQ(outlets.lines(), std::vector<std::string>{"3 list 62 0"});
    EXPECT_TRUE(x->obj->sounding_notes.empty());
}

TEST_F(InputOutput, TracesGoOutOnTheTraceOutlet) {
    t_corvala* x = with_score("@OUTLET TRACE");
    ASSERT_TRUE(x->obj->trace_outlet_on());
    Outlets outlets(ob(x));
    // The argument text starts with a space of its own, hence the two spaces before "1 2" in the
    // expected line. The outlet is looked up by name, so the call does not depend on its number, 3
    // here.
    x->obj->send_action_trace(x->obj->layout.outlet("TRACE"), "act", "Top_level", 1.5, 2.0, " 1 2");
    x->obj->corvala_nextEvent();
    std::vector<std::string> traces;
    for (const std::string& line : outlets.lines())
        if (line.rfind("3 ", 0) == 0) traces.push_back(line);
    EXPECT_EQ(traces, (std::vector<std::string>{"3 ACTION act Top_level 1.5 2.0  1 2",
                                                "3 EVENT intro 1 0.0 0.0 60.0 127.0"}));
    // The trace line shows the pitch as 60.0, while traced_notes keeps it in midicents.
    EXPECT_EQ(x->obj->traced_notes, std::vector<float>{6000.0f});
}

TEST_F(InputOutput, TempoAndCalibrationAreEchoedOnTheirOutlets) {
    t_corvala* x = with_score("@OUTLET AUDIO1");
    Outlets outlets(ob(x));
    host_runtime::send_text(ob(x), "tempo 90");
    x->obj->corvala_doit_calibration(0.5f);
    std::vector<std::string> lines = outlets.lines();
    ASSERT_EQ(lines.size(), 2u);
    // AUDIO1 occupies outlet 0 and shifts main to 1 and tempo to 2. The tempo's value is not
    // compared, only its outlet and type.
    EXPECT_EQ(lines[0].rfind("2 float ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "1 calibration 0.5 0.0 0.0 0.0");
}

TEST_F(InputOutput, ThePatchsReceiveNamesAreListedAtTheNextSignalSetUp) {
    t_object* patcher = host_patch::new_patcher();
    // The object is made as a box of a patcher, not with make, because the names are gathered from
    // the patch around it.
    auto* x = reinterpret_cast<t_corvala*>(host_patch::new_object_box(patcher, "corvala~"));
    ASSERT_NE(x, nullptr);
    host_patch::new_receive_box(patcher, "r foo");
    host_patch::new_receive_box(patcher, "r x");
    host_patch::new_receive_box(patcher, "receive bar");
    // The message only leaves a request: the list stays empty until the signal set-up fills it and
    // resets patch_receivers_request.
    host_runtime::send_text(ob(x), "get_patch_receivers 1 2");
    EXPECT_TRUE(x->obj->patch_receivers_names().empty());
    ::testing::internal::CaptureStderr();
    host_runtime::dsp_start(44100, 64);
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    // Of the three receive boxes, "r foo" alone ends up in the list; "r x" and "receive bar" do
    // not.
    EXPECT_EQ(x->obj->patch_receivers_names(), std::vector<std::string>{"foo"});
    EXPECT_NE(diagnostics.find("corvala_get_patch_receivers: get patcher: 0"), std::string::npos)
        << diagnostics;
    EXPECT_NE(diagnostics.find("myobject_iterator: getting sym_getptr"), std::string::npos);
    EXPECT_FALSE(x->obj->patch_receivers_request);
    host_runtime::dsp_stop();
    host_patch::free_patcher(patcher);
}

TEST_F(InputOutput, TheLabelsDumpWritesEveryLabelOnTheMainOutlet) {
    t_corvala* x = with_score("@OUTLET AUDIO1");
    Outlets outlets(ob(x));
    host_runtime::send_text(ob(x), "getlabels");
    // Labels come in score order, each as its own cue message, on outlet 1 because AUDIO1 holds 0.
    EXPECT_EQ(outlets.lines(), (std::vector<std::string>{"1 cue intro", "1 cue ch", "1 cue last"}));
}

// Values to convert and the host message expected from them; an empty atoms text means that the
// selector stands alone.
struct conversion_case {
    std::vector<Value> values;
    const char* selector;
    const char* atoms;
};

Value str(const char* s) {
    return Value(StringValue(std::make_shared<std::string>(s)));
}

// The first value decides the form. A string becomes the selector and is not repeated among the
// atoms, a lone number gives int or float, and several values starting with a number give list. A
// Bool goes out as int, true as 1.
TEST_F(InputOutput, MessagesBecomeTypedHostMessages) {
    t_corvala* x = make();
    t_object* r = host_receive::make(gensym("dest"));
    const conversion_case cases[] = {
        {{str("bang")}, "bang", ""},
        {{Value(IntValue(3))}, "int", "3"},
        {{Value(BoolValue(true))}, "int", "1"},
        {{Value(FloatValue(2.5))}, "float", "2.5"},
        {{Value(IntValue(1)), Value(IntValue(2))}, "list", "1 2"},
        {{str("set"), Value(IntValue(1)), Value(IntValue(2))}, "set", "1 2"},
        {{Value(IntValue(1)), str("a")}, "list", "1 a"},
    };
    for (const conversion_case& c : cases) {
        message_t m;
        m.receiver = "dest";
        m.values = c.values;
        corvala::host_message hm;
        ASSERT_TRUE(x->obj->message_vala2max(m, hm));
        // The receiver's name is resolved to the object bound to its symbol, so r has to exist
        // before the conversion.
        EXPECT_EQ(hm.receiver, gensym("dest")->s_thing.load());
        EXPECT_STREQ(hm.selector->s_name, c.selector);
        EXPECT_EQ(host_atom::to_text(hm.atoms), c.atoms);
    }
    EXPECT_TRUE(errors().empty());
    object_free(r);
}

// Forty words, sent as selectors and arguments, as Strings and as Symbs, twice over: the
// symbols the thread keeps for the words it sent last are found again or replaced, never
// taken for another word's.
TEST_F(InputOutput, WordsBecomeTheirOwnSymbolsHoweverOftenTheyAreSent) {
    t_corvala* x = make();
    t_object* r = host_receive::make(gensym("dest"));
    for (int pass = 0; pass < 2; ++pass)
        for (int k = 0; k < 40; ++k) {
            // Even k gives names such as wx4 and odd k names such as w5; when k is a multiple of 3
            // the arguments get a y. So k = 3 sends w3 with w3y twice, and k = 4 sends wx4 three
            // times.
            const std::string word = (k % 2 ? "w" : "wx") + std::to_string(k);
            const std::string other = word + (k % 3 ? "" : "y");
            SCOPED_TRACE(word);
            message_t m;
            m.receiver = "dest";
            m.values = {str(word.c_str()),
                        Value(SymbValue(uid_for_symbol{UniqueIdentifier(other), {}})),
                        str(other.c_str())};
            corvala::host_message hm;
            ASSERT_TRUE(x->obj->message_vala2max(m, hm));
            EXPECT_EQ(hm.selector, gensym(word.c_str()));
            EXPECT_EQ(host_atom::to_text(hm.atoms), other + " " + other);
            // gensym returns one pointer per name, so comparing pointers proves that the atom
            // holds that very symbol and not just equal text.
            EXPECT_EQ(hm.atoms[0].a_w.w_sym, gensym(other.c_str()));
        }
    EXPECT_TRUE(errors().empty());
    object_free(r);
}

TEST_F(InputOutput, BatchesReachTheReceiversAndAMissingOneIsReportedOnce) {
    t_corvala* x = make();
    t_object* r = host_receive::make(gensym("dest"));
    host_receive::Recorder deliveries(host_receive::listeners());
    message_t m;
    m.receiver = "dest";
    // The 1.0 in args does not show in the delivery, whose text "set 7" comes from values.
    m.args = {1.0};
    m.values = {str("set"), Value(IntValue(7))};
    message_t lost = m;
    lost.receiver = "nowhere";
    // An unreachable name does not hold up the rest of the batch. Both lost messages share one
    // report of two lines; reporting each would give four.
    x->obj->send_messages({m, lost, lost});
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries.records()[0].text(), "receive dest set 7");
    EXPECT_EQ(errors().size(), 2u); // the unreachable name, then where it is written
    EXPECT_TRUE(error_contains("Unable to forward to non-existing \"nowhere\""));
    object_free(r);
}

TEST_F(InputOutput, AFailedDeliveryNamesTheHostsErrorAndWhereTheMessageIsWritten) {
    struct failure_case {
        yy::location where;
        const char* report;
    };
    yy::location one_line(yy::position(nullptr, 3, 5), yy::position(nullptr, 3, 12));
    yy::location two_lines(yy::position(nullptr, 3, 5), yy::position(nullptr, 4, 2));
    const failure_case cases[] = {
        {one_line, "Unable to forward to \"dest\" (Generic error) on line 3, chars 5-12."},
        {two_lines,
         "Unable to forward to \"dest\" (Generic error) from line 3 char  5 to line 4-2."},
        {noloc, "Unable to forward to \"dest\" (Generic error) (at unknown location)."},
    };
    for (const failure_case& c : cases) {
        t_corvala* x = make();
        t_object* r = host_receive::make(gensym("dest"));
        // The receiver exists but answers with an error, which sets this case apart from a name
        // that nobody listens to.
        host_receive::set_answer(r, MAX_ERR_GENERIC);
        message_t m;
        m.receiver = "dest";
        m.args = {1.0};
        m.values = {Value(IntValue(1))};
        m.location = c.where;
        console_.clear();
        {
            ExecutionScope scope(x->obj);
            // The same message fails twice in one batch, yet the whole error output is expected to
            // be one line.
            x->obj->send_messages({m, m});
        }
        EXPECT_EQ(errors(), std::vector<std::string>{c.report});
        object_free(r);
        free(x);
    }
}

TEST_F(InputOutput, LongMessagesAreWarnedAboutFromEachObjectsOwnThreshold) {
    t_corvala* a = make();
    t_corvala* b = make();
    t_object* r = host_receive::make(gensym("dest"));
    auto message = [](int n) {
        message_t m;
        m.receiver = "dest";
        for (int i = 0; i < n; ++i)
            m.values.push_back(Value(IntValue(i)));
        return m;
    };
    // The console is not cleared between conversions, so the expected numbers below are running
    // totals.
    auto warnings = [&] { return console_.texts(host_console::LineKind::warning).size(); };
    corvala::host_message hm;
    auto convert = [&](t_corvala* o, int n) {
        ExecutionScope scope(o->obj); // as when a batch is sent
        o->obj->message_vala2max(message(n), hm);
    };
    convert(a, 128);
    EXPECT_EQ(warnings(), 1u);
    // 150 exceeds 128 and still adds no warning: once warned, the object's threshold lies above
    // 150 and at most at 178, where the next warning comes.
    convert(a, 150);
    EXPECT_EQ(warnings(), 1u);
    convert(a, 178);
    EXPECT_EQ(warnings(), 2u);
    // The other object has not warned yet and does so at 128, whatever the first one's threshold
    // has become.
    convert(b, 128);
    EXPECT_EQ(warnings(), 3u);
    object_free(r);
}

} // namespace
