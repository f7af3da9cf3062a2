/*
 * Runs the score follower without a host, in simulated time, and checks what its recognitions do
 * to the position, the tempo and the environment. A temporary score file is loaded into a core
 * whose clock reads a plain variable; notes are written into the MIDI inlet's table, and each
 * analysis step moves the clock on and lets the core consume them. A recording road sits between
 * the listener and the environment and logs the events it passes on. The tests compare that log
 * with the notes played, then cover stopping, switching, settings, bad input, tempo commands,
 * reloads, destruction and tracing.
 */
#include "Base/Error.h"
#include "Exp/Maps/NewInterpolatedMap.h"
#include "Listening/CorvAlign.h"
#include "Listening/ListeningHost.h"
#include "RecordingSink.h"
#include "RunTime/Core/CoreExecutionRoad.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "Tree/Event.h"
#include "Tree/Score.h"

#include "Platform/Max/ext_console.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Report {
    long index;
    double date;
    double tempo;
};

// Gives -1 while the variable holds no number, a value that cannot be taken for a real tempo.
double rt_tempo(const corvala_core& core) {
    const Value& v = core.global_environment()->system_value(GlobalEnvironment::SV_RT_TEMPO);
    return v.is_numeric() ? v->get_double() : -1.0;
}

// Writes down what the listening machine's recognitions bring to the object's road, with
// the musician's tempo the environment measured on it.
class RecordingRoad : public CoreExecutionRoad {
public:
    // The log is borrowed, not owned, so the vector must outlive the core that holds this road.
    explicit RecordingRoad(std::vector<Report>* log) : log_(log) {}
    void update_position(corvala_core& core, const Event* e, bool tempo, double date,
                         ChangePosition kind) override {
        // The base class must run first: it passes the event to the environment, and the detection
        // time and tempo read below are wanted as they stand after that update.
        CoreExecutionRoad::update_position(core, e, tempo, date, kind);
        // An update that brings no date is dated by the environment.
        const double detected = core.global_environment()->detected_events().last_detection_time();
        // Only forward recognitions that carry tempo are logged, so updates of another kind, or
        // without an event, do not appear in the lists the tests compare.
        if (e && tempo && kind == cp_next) log_->push_back({e->index(), detected, rt_tempo(core)});
    }

private:
    std::vector<Report>* log_;
};

// Six one-beat notes at 60 BPM after the opening rest (events 1 to 6).
const char* const score_text = "BPM 60\n"
                               "NOTE C4 1\n"
                               "NOTE D4 1\n"
                               "NOTE E4 1\n"
                               "NOTE F4 1\n"
                               "NOTE G4 1\n"
                               "NOTE A4 1\n";
// MIDI pitches of the score's notes from C4 to A4. Index k belongs to event k + 1, because event 0
// is the opening rest: index 2 is E4, event 3.
const float score_pitches[] = {60, 62, 64, 65, 67, 69};
constexpr int midi_inlet = 1;

// Keeps the score in a directory of its own for the life of one test. Each fixture gets a fresh
// name, so tests running side by side do not share a file.
class ScoreFile {
public:
    ScoreFile() {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char dir_template[] = "/tmp/corvala-listen-XXXXXX";
        dir = mkdtemp(dir_template);
        path = dir + "/piece.txt";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before anyone opens the path.
        std::ofstream(path) << score_text;
    }
    ~ScoreFile() {
        // The file has to go first, since rmdir only removes an empty directory.
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
    std::string dir, path;
};

// One object following in simulated time: the host binding's part is played by writing
// note pairs into the aligner's table for the MIDI inlet and calling `corvala_doit` at
// every analysis period.
struct Follower {
    // The road and the clock keep pointers into this object, to reports and to now, so a Follower
    // must stay at the address where it was built. A failed load is only noted in loaded, which
    // each test asserts where it matters.
    explicit Follower(const std::string& path) : core(std::make_unique<corvala_core>()) {
        core->set_execution_road(std::make_unique<RecordingRoad>(&reports));
        core->set_clock([this] { return now; });
        core->declare_input("midi", midi_inlet);
        loaded = core->ScoreParsingFull(path, true);
    }
    void start() {
        core->run_command("start", {Value(StringValue(std::make_shared<std::string>("")))});
    }
    // Queues one pitch and velocity pair, with velocity 0 ending the note. Nothing is heard until
    // the next analysis step reads the table.
    void note(float pitch, float velocity) {
        std::vector<float>& pending = core->aligner()->get_rt_obs(midi_inlet);
        pending.push_back(pitch);
        pending.push_back(velocity);
    }
    // Runs the analysis periods up to `until` seconds.
    void run_until(double until) {
        const double period = core->get_periodms() / 1000.0;
        // The small margin absorbs the rounding of repeated additions. The clock stops at the last
        // whole period, so it may fall short of the target: with periods of 11.61 ms, asking for
        // 0.5 stops after 43 of them, at about 0.499. A time already passed does nothing.
        while (now + period <= until + 1e-9) {
            // Time moves before the analysis, so whatever is recognised in this step is dated at
            // its end.
            now += period;
            core->corvala_doit(0, nullptr);
        }
    }
    // Plays the score's notes from `first` to `last` (0-based, inclusive) one beat apart
    // at `bpm`, the first at `at`; each note ends when the next begins.
    void play(int first, int last, double at, double bpm, float replace_pitch = 0,
              int replaced = -1) {
        float sounding = 0;
        for (int k = first; k <= last; ++k) {
            // At 90 BPM a beat lasts 60 / 90 = 0.667 s, so with the first note at 0.5 the third
            // one falls at 0.5 + 2 * 0.667 = 1.833.
            run_until(at + (k - first) * 60.0 / bpm);
            // The old note ends in the same step in which the next one begins, so the melody has
            // no gap. A pitch of 0 means that nothing has sounded yet.
            if (sounding > 0) note(sounding, 0);
            // The default of -1 for replaced matches no index, so the score's own pitches are
            // played.
            sounding = k == replaced ? replace_pitch : score_pitches[k];
            note(sounding, 100);
        }
        // The last note gets its full beat but no note-off, and it is still sounding on return.
        // Time has then moved on: play(0, 2, 0.5, 60) ends near 3.5, not at the last onset of 2.5.
        run_until(at + (last - first + 1) * 60.0 / bpm);
    }
    std::vector<long> indices() const {
        std::vector<long> out;
        for (const Report& r : reports)
            out.push_back(r.index);
        return out;
    }

    // Members are destroyed in reverse order, so now and reports have to stay declared above core:
    // the core's clock and road refer to them until it is gone.
    double now = 0;
    std::vector<Report> reports;
    std::unique_ptr<corvala_core> core;
    bool loaded = false;
};

// Some tests provoke errors on purpose. Resetting the global counter afterwards keeps them from
// being counted in the next test.
class ListeningFacetTest : public ::testing::Test {
protected:
    ~ListeningFacetTest() override { reset_global_error_counter(); }
    RecordingSink sink;
    ScoreFile file;
};

} // namespace

TEST_F(ListeningFacetTest, EachPlayedEventReachesTheRoadOnceInOrderWithThePlayedTempo) {
    struct Case {
        double bpm;
    };
    // The score is written at 60 BPM, so the three cases play it as written, faster by half and
    // slower by a quarter.
    const Case cases[] = {{60}, {90}, {45}};
    for (const Case& c : cases) {
        Follower f(file.path);
        ASSERT_TRUE(f.loaded);
        f.start();
        f.play(0, 5, 0.5, c.bpm);
        EXPECT_EQ(f.indices(), (std::vector<long>{1, 2, 3, 4, 5, 6})) << c.bpm;
        for (size_t k = 0; k < f.reports.size(); ++k)
            EXPECT_NEAR(f.reports[k].date, 0.5 + k * 60.0 / c.bpm, 0.1) << c.bpm << " event " << k;
        // back() on an empty vector is undefined, so the test has to stop here if nothing was
        // reported.
        ASSERT_FALSE(f.reports.empty());
        EXPECT_NEAR(f.reports.back().tempo, c.bpm, 0.15 * c.bpm) << c.bpm;
        // The ratio is the played tempo over the score's 60 BPM: 90 gives 1.5, accepted within 15
        // percent, that is 0.225 either way.
        EXPECT_NEAR(f.core->global_environment()->get_ratio(), c.bpm / 60, 0.15 * c.bpm / 60);
    }
}

TEST_F(ListeningFacetTest, AWrongNoteDoesNotMoveThePosition) {
    struct Case {
        float pitch;
        double after; // beats after the second note
    };
    // 40 and 71 lie outside the score's range of 60 to 69, and 64.5 falls halfway between two of
    // its pitches.
    const Case cases[] = {{40, 0.3}, {71, 0.5}, {64.5f, 0.4}};
    for (const Case& c : cases) {
        Follower f(file.path);
        ASSERT_TRUE(f.loaded);
        f.start();
        f.play(0, 1, 0.5, 60);
        f.run_until(1.5 + c.after);
        f.note(c.pitch, 100);
        f.run_until(2.45);
        EXPECT_EQ(f.indices(), (std::vector<long>{1, 2})) << c.pitch;
        EXPECT_EQ(f.core->Position()->index(), 2) << c.pitch;
        f.note(c.pitch, 0);
        f.play(2, 3, 2.5, 60);
        EXPECT_EQ(f.indices(), (std::vector<long>{1, 2, 3, 4})) << c.pitch;
    }
}

TEST_F(ListeningFacetTest, StopEndsReportingAndNotesAfterItPileNothingUp) {
    Follower f(file.path);
    ASSERT_TRUE(f.loaded);
    f.start();
    f.play(0, 2, 0.5, 60);
    ASSERT_EQ(f.indices(), (std::vector<long>{1, 2, 3}));
    f.core->run_command("stop", {});
    EXPECT_FALSE(f.core->is_following_on());
    // The analysis steps go on after the stop, with the three notes that would have been next, so
    // a listener still at work would add events 4 to 6.
    f.play(3, 5, f.now + 0.2, 60);
    EXPECT_EQ(f.indices(), (std::vector<long>{1, 2, 3}));
    // The table must be emptied even when nobody follows, or it would grow with each note for as
    // long as the object stays stopped.
    EXPECT_TRUE(f.core->aligner()->get_rt_obs(midi_inlet).empty());
}

TEST_F(ListeningFacetTest, TheFollowSwitchStopsAndRestartsFromTheCurrentPosition) {
    Follower f(file.path);
    ASSERT_TRUE(f.loaded);
    f.start();
    f.play(0, 1, 0.5, 60);
    f.core->corvala_suivi(0);
    EXPECT_TRUE(sink.has("Suivi OFF."));
    EXPECT_FALSE(f.core->is_following_on());
    // G4 belongs to event 5. Played while following is off, it must neither be reported nor move
    // the position.
    f.play(4, 4, f.now + 0.1, 60);
    EXPECT_EQ(f.indices(), (std::vector<long>{1, 2}));
    f.core->corvala_suivi(1);
    EXPECT_TRUE(sink.has("Suivi ON."));
    EXPECT_TRUE(f.core->is_following_on());
    // Following resumes from event 2, so E4 is taken as event 3 and the rest follows in order,
    // with no event lost or repeated.
    f.play(2, 5, f.now + 0.2, 60);
    EXPECT_EQ(f.indices(), (std::vector<long>{1, 2, 3, 4, 5, 6}));
}

TEST_F(ListeningFacetTest, TwoObjectsFollowIndependently) {
    Follower a(file.path), b(file.path);
    ASSERT_TRUE(a.loaded && b.loaded);
    a.start();
    b.start();
    // Interleaved on one thread: a plays at 60 BPM, b at 90 BPM and only four notes.
    const double period = a.core->get_periodms() / 1000.0;
    // For each object, the count of notes begun, which is also the index of the next one, and the
    // pitch now sounding, with 0 for none.
    int na = 0, nb = 0;
    float sa = 0, sb = 0;
    // Each pass lasts one period, so both run_until calls make a single step. The end at 7.0
    // leaves time after a's last onset at 5.5; b's fourth note comes at 0.5 + 3 * 0.667 = 2.5.
    for (double t = period; t < 7.0; t += period) {
        if (na < 6 && t >= 0.5 + na * 1.0) {
            if (sa > 0) a.note(sa, 0);
            // The pitch is stored as sounding and the index advances in the same expression. The
            // note is queued before run_until, so this very step hears it.
            a.note(sa = score_pitches[na++], 100);
        }
        if (nb < 4 && t >= 0.5 + nb * 60.0 / 90) {
            if (sb > 0) b.note(sb, 0);
            b.note(sb = score_pitches[nb++], 100);
        }
        a.run_until(t);
        b.run_until(t);
    }
    EXPECT_EQ(a.indices(), (std::vector<long>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(b.indices(), (std::vector<long>{1, 2, 3, 4}));
    ASSERT_EQ(b.reports.size(), 4u);
    EXPECT_NEAR(b.reports[3].date, 0.5 + 3 * 60.0 / 90, 0.1);
    EXPECT_NE(a.core->corv_align(), b.core->corv_align());
}

// Each row pairs a setter on the core with a check on the aligner. A setting has to reach the
// aligner the core was made with, one attached later, and one attached before the setting is
// given, so the core must remember values as well as forward them.
TEST_F(ListeningFacetTest, SettingsGivenBeforeAndAfterAnAlignerIsAttachedReachIt) {
    struct Case {
        const char* name;
        std::function<void(corvala_core&)> give;
        std::function<bool(CorvAlign&)> holds;
    };
    const Case cases[] = {
        {"tune", [](corvala_core& c) { c.tuning_set(442); },
         [](CorvAlign& a) { return a.get_tune() == 442.0f; }},
        {"decodewindow", [](corvala_core& c) { c.inference_decode_window_length(7); },
         [](CorvAlign& a) { return a.decode_window_length() == 7; }},
        {"obsexp", [](corvala_core& c) { c.KLexp_set(-0.7); },
         [](CorvAlign& a) { return std::fabs(a.KLexp() + 0.7f) < 1e-6f; }},
        {"pedaltime", [](corvala_core& c) { c.pedaltime_set(250); },
         [](CorvAlign& a) { return a.pedaltime() == 250.0f; }},
        {"nofharm", [](corvala_core& c) { c.nofharm_set(3); },
         [](CorvAlign& a) {
             // Asking for three harmonics yields the falling weights 3, 2, 1.
             return a.harmlist() == std::vector<double>{3, 2, 1};
         }},
        {"harmlist",
         [](corvala_core& c) {
             std::vector<double> w{1, 0.5};
             c.harmlist_set(w);
         },
         [](CorvAlign& a) {
             return a.harmlist() == std::vector<double>{1, 0.5};
         }},
        {"gamma", [](corvala_core& c) { c.gamma_set(0.3); },
         [](CorvAlign& a) { return a.get_gamma() == 0.3; }},
        {"variance", [](corvala_core& c) { c.corvala_variance(0.7); },
         // Kept in single precision.
         [](CorvAlign& a) { return a.variance() == static_cast<double>(0.7f); }},
        {"sight_playing", [](corvala_core& c) { c.inference_sight_playing(1); },
         [](CorvAlign& a) { return a.settings().probaMarkov == 0.9; }},
        {"piano", [](corvala_core& c) { c.PianoMode(1); },
         [](CorvAlign& a) { return a.piano_mode(); }},
    };
    for (const Case& c : cases) {
        corvala_core core;
        // On the object's own aligner, made with the object.
        ASSERT_NE(core.corv_align(), nullptr);
        c.give(core);
        EXPECT_TRUE(c.holds(*core.corv_align())) << c.name << " (own)";
        // Given before an aligner is attached.
        CorvAlign before;
        // The setting went in before this aligner was known to the core, so attaching must apply
        // the remembered value to it.
        core.attach_aligner(&before);
        EXPECT_TRUE(c.holds(before)) << c.name << " (before)";
        // Given after.
        corvala_core other;
        CorvAlign after;
        other.attach_aligner(&after);
        c.give(other);
        EXPECT_TRUE(c.holds(after)) << c.name << " (after)";
        // Both aligners are locals declared after their cores, so they are destroyed first.
        // Detaching them here keeps the cores from holding pointers to dead objects when their own
        // turn comes.
        other.attach_aligner(nullptr);
        core.attach_aligner(nullptr);
    }
}

TEST_F(ListeningFacetTest, InputsAndReadingsTheHostBindingUses) {
    Follower f(file.path);
    ASSERT_TRUE(f.loaded);
    EXPECT_EQ(f.core->corv_align()->MIDI_input(), midi_inlet);
    EXPECT_EQ(f.core->main_observation, "MIDI");
    EXPECT_EQ(f.core->aligner()->get_obsmode_map(midi_inlet), 2);
    // 512 samples at 44100 Hz.
    EXPECT_NEAR(f.core->get_periodms(), 11.61, 0.01);
    // Nothing has been played yet, so both collections must start out empty.
    EXPECT_TRUE(f.core->sounding_notes.empty());
    EXPECT_TRUE(f.core->traced_notes.empty());
    f.start();
    EXPECT_FLOAT_EQ(f.core->aligner()->get_pitchobs(), 0.4f);
    f.note(60, 100);
    // 0.05 s holds four analysis periods, 4 * 11.61 = 46.4 ms, enough for the queued note to be
    // read.
    f.run_until(0.05);
    EXPECT_NEAR(f.core->aligner()->get_pitchobs(), 1.0f, 1e-6);
    f.core->set_open_score(true, 3);
    EXPECT_TRUE(f.core->corv_align()->open_score());
    EXPECT_EQ(f.core->corv_align()->open_score_depth(), 3);
}

TEST_F(ListeningFacetTest, AnOddValueLeftForTheMidiInputIsRefusedAndConsumed) {
    Follower f(file.path);
    ASSERT_TRUE(f.loaded);
    f.start();
    f.note(60, 100);
    // Leaves three values in the table, one full pair and a pitch without its velocity.
    f.core->aligner()->get_rt_obs(midi_inlet).push_back(62);
    f.run_until(0.05);
    EXPECT_TRUE(sink.has("BAD MIDI MESSAGE!"));
    EXPECT_TRUE(f.core->aligner()->get_rt_obs(midi_inlet).empty());
    f.run_until(0.5);
    // The complete pair ahead of the odd value still counts: C4 is recognised as event 1, and
    // nothing comes of the lone 62.
    EXPECT_EQ(f.indices(), (std::vector<long>{1}));
}

TEST_F(ListeningFacetTest, TempoSimulationNeedsAScoreAndInstallsTheMap) {
    corvala_core empty;
    empty.set_musician_bpm_sim_from_score_bpm();
    EXPECT_TRUE(sink.has("Ignore message 'set_musician_bpm_sim_from_score_bpm' until a score is "
                         "loaded"));
    // Null is passed on purpose: without a score the message is refused for that reason, whatever
    // the argument.
    empty.set_musician_bpm(nullptr);
    EXPECT_TRUE(sink.has("Ignore message 'set_musician_bpm' until a score is loaded"));
    empty.set_musician_bpm_sim_from_score_and_accompaniment(nullptr);
    EXPECT_TRUE(sink.has("Ignore message 'set_musician_bpm_sim_from_score_and_accompaniment' "
                         "until a score is loaded"));

    Follower f(file.path);
    ASSERT_TRUE(f.loaded);
    GlobalEnvironment& env = *f.core->global_environment();
    // A map built without any points cannot give a tempo, so it is refused with an error of its
    // own, as are empty markers below.
    f.core->set_musician_bpm(std::make_shared<NewInterpolatedMap>());
    EXPECT_TRUE(sink.has("Internal error (b) in corvala_core::set_musician_bpm"));
    f.core->set_musician_bpm_sim_from_score_and_accompaniment(
        std::make_shared<NewInterpolatedMap>());
    EXPECT_TRUE(sink.has(
        "missing markers (Internal error in set_musician_bpm_sim_from_score_and_accompaniment)"));
    // 120 BPM from beat 0 on.
    auto tempo = std::make_shared<NewInterpolatedMap>(
        std::vector<interpolate_type>{IT_LINEAR}, std::vector<double>{0}, std::vector<double>{120},
        std::vector<double>{10}, std::vector<double>{120});
    f.core->set_musician_bpm(tempo);
    // The map is flat at 120 from 0 to 10, so any point in between reads 120. The score itself
    // says 60, so this value can only come from the installed map.
    EXPECT_NEAR(env.get_ideal_tempo_bpm(1.0), 120.0, 1e-9);
    // Replaces the map just installed by the score's own tempo, which is why the reading returns
    // to 60.
    f.core->set_musician_bpm_sim_from_score_bpm();
    EXPECT_NEAR(env.get_ideal_tempo_bpm(1.0), 60.0, 1e-9);
    // Beat 4 reached at 2 s: 120 BPM.
    auto markers = std::make_shared<NewInterpolatedMap>(
        std::vector<interpolate_type>{IT_LINEAR}, std::vector<double>{0}, std::vector<double>{0},
        std::vector<double>{4}, std::vector<double>{2});
    f.core->set_musician_bpm_from_markers(markers);
    // Four beats in 2 s make 2 beats a second, so 120 BPM. The value is derived from positions and
    // dates, hence the wider tolerance than above.
    EXPECT_NEAR(env.get_ideal_tempo_bpm(1.0), 120.0, 1e-6);
}

TEST_F(ListeningFacetTest, AFailedReloadWhileFollowingLeavesNothingDangling) {
    Follower f(file.path);
    ASSERT_TRUE(f.loaded);
    f.start();
    f.play(0, 1, 0.5, 60);
    // The file does not exist, so the load fails while the listener is in the middle of the old
    // score.
    EXPECT_FALSE(f.core->ScoreParsingFull(file.dir + "/missing.txt", true));
    // 64 is E4, the note that would have been event 3. Running on with it makes the listener work
    // after the failed load, and nothing may be recognised.
    f.note(64, 100);
    f.run_until(f.now + 0.5);
    EXPECT_EQ(f.indices(), (std::vector<long>{1, 2}));
}

TEST_F(ListeningFacetTest, AnObjectDestroyedWhileFollowingReleasesEverything) {
    auto f = std::make_unique<Follower>(file.path);
    ASSERT_TRUE(f->loaded);
    f->start();
    f->play(0, 2, 0.5, 60);
    // This note is never analysed, so the core is destroyed with input still waiting as well as in
    // mid-score.
    f->note(65, 100);
    f->core.reset();
    // An aligner attached from outside outlives the object that followed with it.
    auto aligner = std::make_unique<CorvAlign>();
    {
        Follower g(file.path);
        g.core->attach_aligner(aligner.get());
        g.start();
        g.play(0, 1, 0.5, 60);
        EXPECT_EQ(g.indices(), (std::vector<long>{1, 2}));
    }
    // The host and the chain belonged to the destroyed object, so the aligner must have been
    // cleared of both before it can be used again.
    EXPECT_EQ(aligner->host(), nullptr);
    EXPECT_EQ(aligner->chain(), nullptr);
}

// Either command sets both quantities, related by the score's 60 BPM: a tempo of 90 gives the
// coefficient 90 / 60 = 1.5, and a coefficient of 2 gives the tempo 2 * 60 = 120. The -1 in the
// refused rows is not read.
TEST_F(ListeningFacetTest, ManualTempoAndCoefficientReachTheEnvironment) {
    struct Case {
        const char* command;
        double value;
        bool accepted;
        double rt_tempo;
        double coef;
    };
    const Case cases[] = {
        {"tempo", 90, true, 90, 1.5},      {"tempo_coef", 2, true, 120, 2},
        {"tempo", 0, false, -1, -1},       {"tempo", std::nan(""), false, -1, -1},
        {"tempo_coef", -1, false, -1, -1},
    };
    for (const Case& c : cases) {
        Follower f(file.path);
        ASSERT_TRUE(f.loaded);
        f.start();
        const double before = rt_tempo(*f.core);
        f.core->run_command(c.command, {Value(FloatValue(c.value))});
        GlobalEnvironment& env = *f.core->global_environment();
        if (c.accepted) {
            EXPECT_NEAR(rt_tempo(*f.core), c.rt_tempo, 1e-9) << c.command;
            EXPECT_NEAR(env.get_global_coef(), c.coef, 1e-9) << c.command;
        } else {
            // Zero, NaN and a negative coefficient must leave the old values exactly as they were,
            // so this compares for equality without a tolerance.
            EXPECT_EQ(rt_tempo(*f.core), before) << c.command << " " << c.value;
            EXPECT_EQ(env.get_global_coef(), 1.0) << c.command << " " << c.value;
        }
    }
}

TEST_F(ListeningFacetTest, NotesGivenAsTheHostReceivesThemAreFollowed) {
    Follower f(file.path);
    ASSERT_TRUE(f.loaded);
    f.start();
    float sounding = 0;
    for (int k = 0; k < 6; ++k) {
        // Notes come 0.8 s apart, which is 75 BPM, so the last one begins at 0.5 + 5 * 0.8 = 4.5
        // and has a second to be heard.
        f.run_until(0.5 + k * 0.8);
        if (sounding > 0) f.core->observation_input(midi_inlet, {sounding, 0});
        sounding = score_pitches[k];
        // Goes through the core's own entry for incoming values instead of writing to the table,
        // so this path must deliver the pairs and leave nothing behind.
        f.core->observation_input(midi_inlet, {sounding, 100});
    }
    f.run_until(5.5);
    EXPECT_EQ(f.indices(), (std::vector<long>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(f.core->aligner()->get_rt_obs(midi_inlet).empty());
}

// What a user who raises the verbosity or the mode tracing reads while the listener
// follows: the words are the listener's own, so the lines are matched whole up to their
// numbers.
TEST_F(ListeningFacetTest, TheListenerTracesWhatItHearsAndDecidesWhenAskedTo) {
    Follower f(file.path);
    ASSERT_TRUE(f.loaded);
    // Both switches are set before the start, because some of the expected lines are about the
    // alignment starting.
    f.core->corvala_verbosity(3);
    f.core->corvala_trace_mode_change(1);
    f.start();
    f.play(0, 2, 0.5, 60);
    f.core->corvala_trace_mode_change(0);
    EXPECT_EQ(f.indices(), (std::vector<long>{1, 2, 3}));
    // Spaces and tabs inside these texts are part of the match, so they must not be tidied. The
    // first line holds the pitch and velocity of the first note that play sends.
    const char* const expected[] = {
        "MIDI OBSERVATION (inlet 1): INPUT 60 100",
        "OBSERVATION: MIDI Present pitches are 60 at 1  - timeline ",
        "OBSERVATION: MIDI Presence NULL, Silence obs: ",
        "StateChain::Infere(): BEGIN: size of N_t vector  = ",
        "StateChain::Infere: new N_t = ",
        "StateChain::Infere: state ",
        "StateChain::Decode(): BEST forward found: - sub-state pitch list ",
        "StateSemi::Infere: state ",
        "StateSemi::Infere:          BEFORE inference: ForwardLast ",
        "StateSemi::Infere:\t\t\t AFTER inference: ForwardLast ",
        "CorvAlign::insert_occupancy(): candidate frame_duration = ",
        "CorvAlign::Decode(): most likely event = index() ",
        "CorvAlign::Decode():  ONSET! Number of PitchClass ",
        "StateChain::updatePosition(): new position found: - subposition beatcum ",
        "CorvAlign::Decode():    argmax state was ",
        "StateChain::setPosition(State*):\tstate ",
        "Execution mode: Starting alignment (StateChain)",
        "Execution mode: Positionning Listening Machine on Event ",
    };
    for (const char* text : expected)
        EXPECT_TRUE(sink.has(text)) << text;
}

// What the listening machine reports reaches the environment, which alone judges it: the
// current event again only with a date of its own, 0.01 s or more from its last
// detection; a backward move only while zigzags are allowed ("preventzigzag").
TEST_F(ListeningFacetTest, TheEnvironmentJudgesEveryRecognisedEvent) {
    struct Case {
        const char* name;
        const char* zigzag;
        long event;
        double after; // seconds after the last detection; 0: no date
        long position;
        bool taken;
    };
    // Event 3 was detected last. A repeat 5 ms later is under the 0.01 s limit and is dropped; one
    // 20 ms later is taken. The two backward rows share the same date, so only the zigzag setting
    // can tell them apart.
    const Case cases[] = {
        {"the current event without a date", "on", 3, 0, 3, false},
        {"the current event 5 ms later", "on", 3, 0.005, 3, false},
        {"the current event 20 ms later", "on", 3, 0.02, 3, true},
        {"a backward move", "on", 2, 0.3, 3, false},
        {"a backward move, zigzags allowed", "off", 2, 0.3, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Follower f(file.path);
        ASSERT_TRUE(f.loaded);
        f.start();
        f.play(0, 2, 0.5, 60);
        ASSERT_EQ(f.indices(), (std::vector<long>{1, 2, 3}));
        f.core->run_command("preventzigzag",
                            {Value(StringValue(std::make_shared<std::string>(c.zigzag)))});
        GlobalEnvironment* env = f.core->global_environment();
        const double last = env->detected_events().last_detection_time();
        {
            // The guard covers just the call that changes the environment; the block ends it
            // before the checks.
            ProtectEnv hold(env);
            // A date of 0.0 means that the recognition brings none.
            f.core->listening_host()->recognise(f.core->get_score()->event(c.event),
                                                c.after > 0 ? last + c.after : 0.0);
        }
        // Three reports come from the notes played, and a fourth is added only if the environment
        // is expected to accept the event.
        EXPECT_EQ(f.reports.size(), c.taken ? 4u : 3u);
        EXPECT_EQ(env->Position()->index(), c.position);
        // A refused event must not touch the detection time either, or the next one would be
        // judged against a wrong date.
        EXPECT_DOUBLE_EQ(env->detected_events().last_detection_time(),
                         c.taken ? last + c.after : last);
    }
}
