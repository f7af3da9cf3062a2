/*
 * Tests how a score becomes a chain of states, which of those states are in the decode window at a
 * position, and how settings reach the aligner. The scores come from a shared fixture or are
 * scripted in the test, and a Follower joins one to an aligner and a simulated input. A test
 * typically moves the window or the position, or writes forward values by hand, and then reads the
 * chain back. Refused settings are counted as a difference of the global error counter, because
 * that counter is shared.
 */
#include "Base/Error.h"
#include "Listening/ListeningSettings.h"
#include "ListeningTestSupport.h"
#include "Tree/ScoreFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace {

using lt::Follower;

// Gives one index per state, in window order. Two states of the same event give its index twice,
// as the last note and the terminal silence do.
std::vector<int> window_events(const StateChain& c) {
    std::vector<int> v;
    for (const State* s : c.window())
        v.push_back(s->event_index());
    return v;
}

// Both ends are included: range(4, 7) gives 4, 5, 6, 7. With b below a - 1 the size would wrap
// round to a huge number.
std::vector<int> range(int a, int b) {
    std::vector<int> v(static_cast<size_t>(b - a + 1));
    std::iota(v.begin(), v.end(), a);
    return v;
}

class Chain : public tt::FixtureScore {};

TEST_F(Chain, BuiltFromTheScoreEvents) {
    StateChain& c = *score->state_chain()->state_chain();
    const auto& st = c.states();
    ASSERT_EQ(st.size(), 12u); // events 1 to 11 and the terminal silence
    struct Expect {
        long event;
        const char* kind;
    };
    const Expect expect[] = {{1, "aggregate"}, {3, "aggregate"}, {4, "markov"},
                             {5, "trill"},     {6, "group"},     {7, "markov"}};
    for (const auto& e : expect) {
        const State* s = score->event(e.event)->state();
        ASSERT_NE(s, nullptr);
        const std::string k = e.kind;
        const bool is_group = dynamic_cast<const StateGroup*>(s) != nullptr;
        const bool is_aggregate = dynamic_cast<const StateAggregateSM*>(s) != nullptr;
        EXPECT_EQ(is_aggregate, k == "aggregate") << e.event;
        // The cast to StateGroup may succeed for an aggregate too, so a plain group is one that
        // passes it and is not an aggregate.
        EXPECT_EQ(is_group && !is_aggregate, k == "group") << e.event;
        EXPECT_EQ(dynamic_cast<const StateMarkov*>(s) != nullptr, k == "markov") << e.event;
        EXPECT_EQ(dynamic_cast<const StateTrill*>(s) != nullptr, k == "trill") << e.event;
    }
    EXPECT_EQ(st.front()->event_index(), 1);
    auto* terminal = dynamic_cast<StateMarkov*>(st.back());
    ASSERT_NE(terminal, nullptr);
    EXPECT_TRUE(terminal->pitch_class.pitches.empty());
    // The terminal silence has no event of its own: it has no pitches and carries the index of the
    // last event, 11.
    EXPECT_EQ(terminal->event_index(), 11);
    // Each state leads to the next one.
    for (size_t i = 0; i + 1 < st.size(); ++i) {
        // A state may be made of several parts, so the link is looked for from the last part of
        // one state to the first part of the next.
        const auto& out = st[i]->lastSubState()->successors();
        EXPECT_NE(std::find(out.begin(), out.end(), st[i + 1]->firstSubState()), out.end()) << i;
    }
}

TEST(ChainBuild, SingleEventAndDummySilences) {
    tt::FakeOwner owner;
    Score alone(&owner, "a.txt", false, false);
    alone.finalizeParsing();
    // With nothing scripted the chain still has a front state, and it belongs to event 0.
    EXPECT_EQ(alone.state_chain()->state_chain()->states().front()->event_index(), 0);

    Score s(&owner, "d.txt", false, false);
    tt::Script script(s);
    s.parsing_dummysilence(0);
    script.note(6000, 1); // 1: a dummy follows
    script.note(0, 1);    // 2: a rest, marked instead; a dummy follows it
    script.note(6200, 1); // 3: a dummy follows
    // The switch acts on the notes scripted after it, so it has to stand between notes 3 and 4.
    s.parsing_dummysilence(1);
    script.note(6400, 1); // 4
    s.finalizeParsing();
    std::vector<int> dummies;
    for (const State* st : s.state_chain()->state_chain()->states())
        if (st->isDummy()) dummies.push_back(st->event_index());
    // A dummy carries the index of the event it follows. Event 1 is missing because the rest after
    // it, event 2, takes the mark instead of a new state.
    EXPECT_EQ(dummies, (std::vector<int>{2, 3}));
    EXPECT_TRUE(s.event(2)->withdummy());
}

TEST(ChainWindow, CentredOnThePosition) {
    tt::FakeOwner owner;
    // 99 notes and the terminal silence: 100 states, state k for event k + 1.
    Follower f(lt::note_score(owner, std::vector<float>(99, 60)));
    struct Case {
        int L;
        int pos;
        std::vector<int> events;
    };
    // With L 21, state 50 is event 51 and the window runs from 44 to 64: 7 states behind, 13
    // ahead. Near the start nothing more can be taken behind, so the window begins at event 1 and
    // still holds 21 states. With L 1 the next state is kept as well, which gives 6 and 7.
    const Case cases[] = {
        {21, 2, range(1, 21)}, {21, 97, range(81, 99)},          {4, 5, range(4, 7)},
        {1, 5, range(6, 7)},   {21, 50, range(51 - 7, 51 + 13)},
    };
    for (const auto& c : cases) {
        f.aligner.inference_decode_window_length(c.L);
        // One follower serves all the cases, so each update must also release the states of the
        // window before it.
        f.chain().updateDecodeWindow(f.score->event(c.pos + 1));
        auto w = window_events(f.chain());
        // The terminal silence carries the last event, so it counts as its second state.
        if (c.pos == 97) {
            // Events 81 to 99 make 19 states and the terminal silence the 20th. It is dropped here
            // so that the rest compares with a plain range.
            EXPECT_EQ(w.size(), 20u);
            w.pop_back();
        }
        EXPECT_EQ(w, c.events) << "L " << c.L << " pos " << c.pos;
    }
    // Leaving states keep their counts consistent: only the last window is counted.
    int counted = 0;
    for (const State* s : f.chain().states())
        counted += s->window_count() > 0;
    // The last case holds events 44 to 64. A count left behind on events 1 to 21 by the first case
    // would make this larger.
    EXPECT_EQ(counted, 21);

    Follower small(lt::note_score(owner, std::vector<float>(24, 60)));
    small.aligner.inference_decode_window_length(30);
    small.chain().updateDecodeWindow(small.score->event(3));
    // 24 notes and the terminal silence are fewer than the 30 asked for, so the window is the
    // whole chain.
    EXPECT_EQ(small.chain().window().size(), 25u);
}

TEST_F(Chain, JumpsAndOpenScoreWidenTheWindow) {
    StandaloneListeningHost host(score.get());
    CorvAlign aligner;
    aligner.set_host(&host);
    aligner.setScore(score.get());
    aligner.inference_decode_window_length(4);
    StateChain& c = *aligner.chain();
    c.updateDecodeWindow(score->event(8));
    auto w = window_events(c);
    // Event 1 is far outside a window of 4 around event 8. It is there because event 8 can jump to
    // it, as the successor check below confirms.
    EXPECT_NE(std::find(w.begin(), w.end(), 1), w.end());
    EXPECT_NE(std::find(w.begin(), w.end(), 6), w.end());
    const auto& out = score->event(8)->state()->lastSubState()->successors();
    EXPECT_NE(std::find(out.begin(), out.end(), score->event(1)->state()->firstSubState()),
              out.end());

    tt::FakeOwner owner;
    Follower f(lt::note_score(owner, std::vector<float>(10, 60)));
    f.aligner.set_open_score(true, 3);
    f.chain().updateDecodeWindow(f.score->event(2));
    // In an open score with 3, the window holds the current event and the three after it, with
    // nothing behind.
    EXPECT_EQ(window_events(f.chain()), range(2, 5));
}

TEST(ChainPosition, SetWaitAndStop) {
    tt::FakeOwner owner;
    Follower f(lt::note_score(owner, {60, 62, 64, 65}));
    const size_t n = f.chain().states().size();
    f.aligner.set_Position(0);
    EXPECT_FALSE(f.aligner.is_alignment_on());
    f.aligner.wait_Position(0);
    EXPECT_FALSE(f.aligner.is_alignment_on());

    f.aligner.set_Position(2);
    EXPECT_TRUE(f.aligner.is_alignment_on());
    // The whole probability mass is placed at the entrance of event 2, so the inference starts
    // there.
    EXPECT_EQ(f.score->event(2)->state()->firstSubState()->StateIn, 1.0);

    f.aligner.wait_Position(1);
    // Waiting adds one state to the chain, a dummy that stands for the event before the awaited
    // one: 0 when waiting for 1.
    EXPECT_EQ(f.chain().states().size(), n + 1);
    ASSERT_NE(f.chain().dummy_state(), nullptr);
    EXPECT_EQ(f.chain().dummy_state()->event_index(), 0);
    // The musician starts the awaited note: another state is decoded and the dummy goes.
    f.run_until(0.1);
    // 60 is the pitch of event 1. It comes only after 0.1 of silent input, so the dummy has been
    // followed for some frames first.
    f.note_on(60);
    f.run_until(0.2);
    EXPECT_EQ(f.chain().dummy_state(), nullptr);
    EXPECT_EQ(f.chain().states().size(), n);
    ASSERT_FALSE(f.host.detections().empty());
    // The dummy belongs to event 0 and must not show up as a detection; the first one reported is
    // the note itself.
    EXPECT_EQ(f.host.detections().front().index, 1);

    const int before = get_global_error_counter();
    CorvAlign bare;
    bare.set_Position(1);
    bare.wait_Position(nullptr);
    // An aligner without a score reports an error for each of the two calls and goes on.
    EXPECT_EQ(get_global_error_counter() - before, 2);
}

TEST(ChainDecode, TiesSilenceAndUndo) {
    tt::FakeOwner owner;
    Follower f(lt::note_score(owner, {60, 62, 64, 65, 67}));
    f.aligner.set_Position(1);
    f.note_on(60);
    f.run_until(0.3);
    StateChain& c = f.chain();

    // The earlier of two equal states is decoded.
    for (State* s : c.window())
        s->ForwardLast = 0.25;
    // Decode compares the forward values just written by hand, which makes the tie exact.
    c.Decode();
    EXPECT_EQ(c.best_state(), c.window().front());

    // Exactly the newest frame is undone, for every history, and nothing else.
    std::map<const State*, std::deque<double>> before;
    // The histories are copied by value, since the next frame appends to the originals.
    for (State* s : c.window())
        if (auto* a = dynamic_cast<StateAggregateSM*>(s))
            before[s] = *a->semi_markov_part()->observation_history();
    const size_t nt = c.N_t().size(), dates = c.frame_dates().size();
    const size_t entries = f.aligner.unique_observations();
    // Advancing by one frame period adds the single frame that the next call takes back.
    f.run_until(f.now + f.aligner.frame_period());
    c.deleteLastInference();
    EXPECT_EQ(c.N_t().size(), nt);
    EXPECT_EQ(c.frame_dates().size(), dates);
    EXPECT_EQ(f.aligner.unique_observations(), entries);
    for (auto& [s, h] : before)
        EXPECT_EQ(
            *dynamic_cast<const StateAggregateSM*>(s)->semi_markov_part()->observation_history(),
            h);

    // Another event decoded while the input is silent: the frame is erased.
    f.note_off(60);
    ASSERT_EQ(f.aligner.get_silenceobs(), 0.6f);
    for (State* s : c.window())
        s->ForwardLast = 0.1;
    // Raises a state other than the front one, decoded before, well above the 0.1 of its
    // neighbours, so that Decode wants to change event.
    c.window()[3]->ForwardLast = 0.9;
    const size_t nt2 = c.N_t().size();
    c.Decode();
    EXPECT_EQ(c.best_state(), nullptr);
    EXPECT_EQ(c.N_t().size(), nt2 - 1);
    // The same choice is accepted just below 0.6, which places the limit between 0.59 and 0.6.
    f.midi().set_silence_observation(0.59f);
    // Written again so that the second decode does not depend on what the erased frame left in the
    // state.
    c.window()[3]->ForwardLast = 0.9;
    c.Decode();
    EXPECT_EQ(c.best_state(), c.window()[3]);
}

TEST(ChainSettings, EachObjectHasItsOwn) {
    tt::FakeOwner owner;
    Follower a(lt::note_score(owner, {60, 62, 64}));
    Follower b(lt::note_score(owner, {60, 62, 64}));
    a.aligner.settings().inference_rubato(1);
    EXPECT_EQ(a.aligner.settings().probaMarkov, 0.9);
    EXPECT_EQ(b.aligner.settings().probaMarkov, 0.85);
    EXPECT_EQ(b.aligner.settings().occupancyModel, 0.5);
    EXPECT_EQ(a.chain().aligner(), &a.aligner);
    EXPECT_EQ(b.chain().aligner(), &b.aligner);

    // A chain built with other parameters is rebuilt for the object that follows it.
    b.aligner.settings().inference_version_set(1);
    // The new version takes effect on the states only when the score is set again, so the setting
    // has to come first.
    b.aligner.setScore(b.score.get());
    EXPECT_NE(dynamic_cast<StateSemiMarkov*>(b.score->event(1)->state()), nullptr);
    EXPECT_NE(dynamic_cast<StateAggregateSM*>(a.score->event(1)->state()), nullptr);

    struct Refused {
        // The lambdas capture nothing, so they convert to plain function pointers.
        void (*set)(InferenceSettings&);
    };
    const Refused refused[] = {
        {[](InferenceSettings& s) { s.inference_version_set(-1); }},
        {[](InferenceSettings& s) { s.inference_common_transition(1.5); }},
        {[](InferenceSettings& s) { s.inference_dummysilences_set(-0.1); }},
    };
    for (const auto& r : refused) {
        // Each case starts from fresh settings, so the checks below show that a refused value
        // leaves the defaults in place.
        InferenceSettings s;
        const int before = get_global_error_counter();
        r.set(s);
        EXPECT_EQ(get_global_error_counter() - before, 1);
        EXPECT_EQ(s.version, 2);
        EXPECT_EQ(s.common_transition, 0.0);
        EXPECT_EQ(s.probaMarkov, 0.85);
    }
    InferenceSettings s;
    s.inference_rubato(2);
    // Unlike 1, which gave 0.9 above, a rubato of 2 leaves the default.
    EXPECT_EQ(s.probaMarkov, 0.85);
}

TEST(AlignerSettings, DefaultsAndChecks) {
    CorvAlign a;
    EXPECT_EQ(a.harmlist(), (std::vector<double>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(a.KLexp(), -0.5f);
    EXPECT_EQ(a.get_tune(), 440.0f);
    EXPECT_EQ(a.decode_window_length(), 21);
    EXPECT_EQ(a.bins(), 513);
    const int before = get_global_error_counter();
    // The limits themselves are refused: -0.1 and 1.0 are errors, while -0.11 and 1.5 are taken
    // further down.
    a.KLexp_set(-0.1);
    a.pedaltime_set(1.0);
    a.set_nofharm(0);
    EXPECT_EQ(get_global_error_counter() - before, 3);
    a.KLexp_set(-0.11);
    EXPECT_EQ(a.KLexp(), -0.11f);
    a.pedaltime_set(1.5);
    EXPECT_EQ(a.pedaltime(), 1.5f);
    a.set_nofharm(3);
    // The list counts down from the number of harmonics to 1, like the ten default values.
    EXPECT_EQ(a.harmlist(), (std::vector<double>{3, 2, 1}));
    a.setAnalysis(44100, 2048, 512);
    a.set_PianoMode(1);
    EXPECT_EQ(a.getNfft(), 4096.0f);
    EXPECT_EQ(a.offset2time(0), 0.0);
    struct Input {
        const char* name;
        int mode;
    };
    // A name that is not a known input gives mode 0, as AUDIO2 does.
    for (const auto& i :
         {Input{"HZ", 1}, Input{"MIDI", 2}, Input{"KL", 3}, Input{"violin", 4}, Input{"AUDIO2", 0}})
        EXPECT_EQ(CorvAlign::mode_of_input(i.name), i.mode) << i.name;
}

} // namespace

namespace {

TEST(ListeningSettings, ChecksAndForwards) {
    CorvAlign aligner;
    ListeningSettings s(&aligner);
    const int before = get_global_error_counter();
    s.nofharm_set(3);
    EXPECT_EQ(aligner.harmlist(), (std::vector<double>{3, 2, 1}));
    // Changes the list behind the back of the settings object. The next call must leave {7} alone,
    // because 3 is compared with the number set last and not with the list.
    aligner.set_harmlist({7});
    s.nofharm_set(3); // the same number: nothing to do
    EXPECT_EQ(aligner.harmlist(), (std::vector<double>{7}));
    s.nofharm_set(0);
    s.corvala_tempoOnOff("oN");
    s.corvala_ForwardOnly("yes");
    // One error each for the zero, for "oN" and for "yes". The accepted words below show that
    // "Off" and "OFF" both pass, but mixed case in general does not.
    EXPECT_EQ(get_global_error_counter() - before, 3);
    s.corvala_tempoOnOff("Off");
    EXPECT_FALSE(s.tempo_estimation);
    s.corvala_ForwardOnly("OFF");
    EXPECT_FALSE(s.prevent_zigzag);
    s.inference_sight_playing(1);
    EXPECT_EQ(aligner.settings().occupancyModel, 0.3);
    // One hop of 512 samples at 44100 Hz lasts about 11.61 ms.
    EXPECT_NEAR(s.get_periodms(), 512.0 / 44100.0 * 1000, 1e-5);
}

} // namespace
