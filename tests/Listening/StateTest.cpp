/*
 * Tests the kinds of state one at a time: what they observe, how they turn it into forward values
 * and how they pass probability to their successors. The states are built directly on fixture
 * events, with a chain and an aligner but no running input. Observations are therefore pushed by
 * hand into the aligner's entry for a pitch class, and a test then calls Observe before Infere, as
 * Infere works on what Observe gathered. A host with a fixed event length keeps the expected
 * numbers small.
 */
#include "ListeningTestSupport.h"
#include "Tree/ScoreFixture.h"

#include <gtest/gtest.h>

namespace {

// Every event lasts `frames` frames, whatever its written duration.
struct FixedHost : StandaloneListeningHost {
    explicit FixedHost(const Score* s) : StandaloneListeningHost(s) {}
    // The inverse of the frame conversion at 44100 Hz with a hop of 512, so an event comes out at
    // exactly `frames` frames.
    double event_seconds(const Event*, double) const override { return frames * 512.0 / 44100.0; }
    double frames = 3;
};

class States : public tt::FixtureScore {
protected:
    void SetUp() override {
        // The base class goes first: ev() reads the score it prepares.
        tt::FixtureScore::SetUp();
        aligner.set_host(&host);
        chain.set_alignment(&aligner);
    }
    const Event* ev(long i) { return score->event(i); }

    // Declared before the aligner that points to it, so it is destroyed after it.
    FixedHost host{nullptr};
    CorvAlign aligner;
    StateChain chain;
};

TEST_F(States, MarkovSelfLoopAndUniformJumps) {
    StateMarkov a(ev(1), &chain, 0.85), b(ev(3), &chain, 0.85), c(ev(8), &chain, 0.85);
    a.addSuccessorUnique(&b);
    a.addSuccessorUnique(&b); // once only
    // The state is its own first successor, so adding b twice gives two entries, not three.
    ASSERT_EQ(a.successors().size(), 2u);
    a.Forward = 1;
    a.propagateForward(0);
    // The self loop keeps 0.85 of the mass and the only other successor gets the remaining 0.15.
    EXPECT_DOUBLE_EQ(a.StateIn, 0.85);
    EXPECT_DOUBLE_EQ(b.StateIn, 0.15);

    // The self loop moves to the end of the list and its 0.85 is given up: b, c and a share the
    // mass equally.
    a.addMultipleSuccessors(&a, {&b, &c});
    ASSERT_EQ(a.successors().size(), 3u);
    for (double p : a.transitions())
        EXPECT_DOUBLE_EQ(p, 1.0 / 3);
    EXPECT_EQ(a.successors().back(), &a);
}

TEST_F(States, SemiMarkovStepOverTwoFrames) {
    for (int version : {2, 3}) {
        aligner.settings().version = version;
        // Hides the fixture's chain, so each version starts with an empty list of normalisers.
        StateChain c;
        c.set_alignment(&aligner);
        StateSemiMarkov s(ev(1), &c);
        s.assign_pitchclass(&aligner);
        auto entry = aligner.insert_PitchClass(s.pitch_class, true);
        entry->push_back(0.5);
        entry->push_back(0.8);
        c.push_N_t(0.4);
        // The mass entered one frame ago and nothing enters now, so only the path over two frames
        // counts.
        s.StateIns().push_back(1.0);
        s.StateIn = 0;
        s.Observe();
        ASSERT_EQ(s.u_max(), 2);
        // Longest path first. One frame gives 0.8; two frames give 0.8 * 0.5 / 0.4 = 1.0, the
        // older observation being divided by the normaliser of its frame.
        EXPECT_EQ(s.obsCumNorm(), (std::deque<double>{1.0, 0.8}));
        s.Infere();
        // The mass of 1.0 splits into 0.75 here and 0.25 in Forward, the part handed to
        // successors. 1e-12 is the floor that keeps ForwardLast above zero.
        EXPECT_NEAR(s.ForwardLast, 1e-12 + 0.75, 1e-6);
        EXPECT_NEAR(s.Forward, 0.25, 1e-6);
        EXPECT_EQ(s.offset(), version >= 3 ? 1 : 0);
        EXPECT_EQ(s.StateIn, 0);
    }
}

TEST_F(States, SemiMarkovWithOneObservation) {
    StateSemiMarkov s(ev(1), &chain);
    s.assign_pitchclass(&aligner);
    aligner.insert_PitchClass(s.pitch_class, true)->push_back(0.6);
    s.StateIn = 1.0;
    s.Observe();
    EXPECT_EQ(s.u_max(), 1);
    s.Infere();
    // Without an earlier frame there is nothing to normalise: 1.0 entering times 0.6 observed,
    // plus the floor.
    EXPECT_NEAR(s.ForwardLast, 1e-12 + 0.6, 1e-12);
}

TEST_F(States, FrameDurationsAndOffsets) {
    host.frames = 0.5;
    StateAggregateSM agg(ev(1), &chain);
    // The two parts of an aggregate do not share one length: for an event of half a frame this one
    // gets 0.1 and the tail 0.5.
    EXPECT_NEAR(agg.semi_markov_part()->FrameDurationFloat(), 0.1f, 1e-6);
    EXPECT_NEAR(agg.markov_part()->FrameDurationFloat(), 0.5f, 1e-6);
    StateMarkov none(nullptr, &chain, 0.85);
    EXPECT_EQ(none.FrameDurationFloat(), 0.0f);
    // One second at 44100 Hz with a hop of 512 is about 86.13 frames.
    StandaloneListeningHost plain(nullptr);
    CorvAlign a;
    a.set_host(&plain);
    EXPECT_NEAR(a.FrameDurationFloat(ev(2), 1.5), 86.1328, 1e-3);
}

TEST_F(States, AggregateHandsOverToTailAndNext) {
    StateAggregateSM agg(ev(1), &chain);
    StateMarkov next(ev(3), &chain, 0.85);
    // Connects both parts to the next state, which is why each propagation below reaches it.
    agg.addSuccessorUnique(&next);
    EXPECT_EQ(agg.firstSubState(), agg.semi_markov_part());
    EXPECT_EQ(agg.lastSubState(), agg.markov_part());

    agg.semi_markov_part()->Forward = 1;
    agg.semi_markov_part()->propagateForward(0);
    EXPECT_DOUBLE_EQ(agg.markov_part()->StateIn, 0.5);
    EXPECT_DOUBLE_EQ(next.StateIn, 0.5);

    // Cleared so that the second half measures only what the tail sends.
    agg.markov_part()->StateIn = 0;
    next.StateIn = 0;
    agg.markov_part()->Forward = 1;
    agg.markov_part()->propagateForward(0);
    EXPECT_DOUBLE_EQ(agg.markov_part()->StateIn, 0.5);
    EXPECT_DOUBLE_EQ(next.StateIn, 0.5);

    agg.semi_markov_part()->best_u = 4;
    agg.semi_markov_part()->ForwardLast = 0.1;
    agg.markov_part()->ForwardLast = 0.2;
    // The offset comes from the part with the larger ForwardLast. At 0.1 against 0.2 the tail wins
    // and gives 0; at 0.3 the first part wins and gives its best_u, 4.
    EXPECT_EQ(agg.offset(), 0);
    agg.semi_markov_part()->ForwardLast = 0.3;
    EXPECT_EQ(agg.offset(), 4);
}

TEST_F(States, TrillObservesItsBestNote) {
    StateTrill trill(ev(5), &chain);
    ASSERT_EQ(trill.notes().size(), 2u);
    trill.assign_pitchclass(&aligner);
    aligner.insert_PitchClass(trill.notes()[0]->pitch_class, true)->push_back(0.2);
    aligner.insert_PitchClass(trill.notes()[1]->pitch_class, true)->push_back(0.7);
    trill.Observe();
    EXPECT_EQ(trill.bestState(), trill.notes()[1]);
    // The trill takes the larger of its notes' observations, 0.7 over 0.2, not their sum or mean.
    EXPECT_EQ(trill.get_obs(), 0.7);
    ASSERT_NE(trill.observation_history(), nullptr);
    EXPECT_EQ(trill.observation_history()->back(), 0.7);
    trill.deleteLastInference();
    EXPECT_TRUE(trill.observation_history()->empty());
}

TEST_F(States, GroupSumsItsSubStates) {
    // The multi-event 60 (64 67)' 72: a note, a trill and a note in series.
    StateGroup group(ev(6), &chain);
    ASSERT_EQ(group.sub_states().size(), 3u);
    EXPECT_NE(dynamic_cast<StateTrill*>(group.sub_states()[1]), nullptr);
    StateMarkov next(ev(8), &chain, 0.85);
    group.addSuccessorUnique(&next);
    // Both parts of a last aggregate lead out: no mass is lost at the group's end.
    auto* last = dynamic_cast<StateAggregateSM*>(group.sub_states()[2]);
    // The last note need not be an aggregate, so this check applies only when it is one.
    if (last) {
        const auto& out = last->semi_markov_part()->successors();
        EXPECT_NE(std::find(out.begin(), out.end(), &next), out.end());
    }
    EXPECT_EQ(group.lastSubState()->successors().back(), &next);

    group.assign_pitchclass(&aligner);
    for (State* s : group.sub_states())
        if (auto* r = s->firstSubState()) r->stateInSet(0);
    // All the mass enters at the first note, after every other entrance was cleared.
    group.sub_states()[0]->firstSubState()->stateInSet(1.0);
    for (auto* pc : {&group.sub_states()[0]->pitch_class, &group.sub_states()[2]->pitch_class}) {
        aligner.insert_PitchClass(*pc, true)->push_back(0.5);
        aligner.insert_PitchClass(*pc, false)->push_back(0.5);
    }
    group.Observe();
    group.Infere();
    // The group's sum starts from the same floor, and EXPECT_DOUBLE_EQ leaves almost no room for a
    // different one.
    double sum = 1e-12;
    State* best = nullptr;
    for (State* s : group.sub_states()) {
        sum += s->ForwardLast;
        // The strict comparison keeps the earlier of two equal sub-states.
        if (!best || s->ForwardLast > best->ForwardLast) best = s;
    }
    EXPECT_DOUBLE_EQ(group.ForwardLast, sum);
    EXPECT_EQ(group.bestState(), best->bestState());
}

TEST_F(States, WindowCountsEraseOnLeaving) {
    StateMarkov s(ev(1), &chain, 0.85);
    s.ForwardLast = 0.5;
    EXPECT_EQ(s.push_decodeWindow(), 1);
    EXPECT_EQ(s.push_decodeWindow(), 2);
    // The count stops at 2, so a third push needs no third pop.
    EXPECT_EQ(s.push_decodeWindow(), 2);
    s.pop_decodeWindow();
    EXPECT_EQ(s.window_count(), 1);
    EXPECT_EQ(s.ForwardLast, 0.5);
    s.pop_decodeWindow();
    // This pop finds the count already at 0. ForwardLast was kept while the count was 1 and is
    // back at the floor once the state has left.
    s.pop_decodeWindow();
    EXPECT_EQ(s.ForwardLast, 1e-12);
}

} // namespace
