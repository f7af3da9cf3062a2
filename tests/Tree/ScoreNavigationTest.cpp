/*
 * Pins down how a score is searched by index, by beat position, by label and by tempo change,
 * mostly with tables of queries run on the one fixture score. The first test confirms the
 * positions and kinds of the fixture's events, on which the later tables rest. The queries differ
 * in what they pass over, such as rests, grace notes, tied notes or @nosync events, and in how
 * they say that nothing was found: index 0 or -1, no_position or infinity. Two tests at the end
 * use scores of their own.
 */
#include "ScoreFixture.h"

#include <cmath>
#include <functional>
#include <limits>

using namespace tt;

namespace {

struct IndexCase {
    const char* query;
    std::function<long(const Score&)> run;
    long expected;
};

struct PositionCase {
    const char* query;
    std::function<double(const Score&)> run;
    double expected;
};

constexpr double nowhere = Score::no_position;
const double infinity = std::numeric_limits<double>::infinity();

} // namespace

using Navigation = FixtureScore;

TEST_F(Navigation, TheFixtureIsWhereItShouldBe) {
    // Each position is the sum of the durations before it. Events 4 and 5 share 2.5 and events 7
    // and 8 share 5, because the grace note and the empty rest last 0 beats.
    const double positions[] = {0, 0, 1, 1.5, 2.5, 2.5, 3.5, 5, 5, 6, 7, 8};
    ASSERT_EQ(score->events().size(), std::size(positions));
    for (size_t i = 0; i < std::size(positions); ++i) {
        EXPECT_EQ(score->events()[i]->beatcum(), positions[i]) << i;
        EXPECT_EQ(score->events()[i]->index(), static_cast<int>(i));
    }
    const bool real[] = {false, true,  false, true, false, true,
                         true,  false, true,  true, true,  false};
    // The grace note, index 4, is false in both tables: it counts neither as an event nor as a
    // silence.
    const bool silent[] = {true,  false, true,  false, false, false,
                           false, true,  false, false, false, true};
    for (long i = 0; i < 12; ++i) {
        EXPECT_EQ(score->isEvent(i), real[i]) << i;
        EXPECT_EQ(score->isSilence(i), silent[i]) << i;
    }
    EXPECT_TRUE(score->isNosync(5));
    EXPECT_FALSE(score->isNosync(3));
    EXPECT_FALSE(score->isEvent(12));
    EXPECT_FALSE(score->isSilence(-1));
}

TEST_F(Navigation, QueriesByIndex) {
    // Forward searches start after the given index and return 0 when nothing follows, so
    // nextEvent(10) is 0 with only a rest left. The silence variants pass over empty rests: from 6
    // they skip 7 and reach 8. A backward search begun past the end, as from 99, finds the last
    // event, 10. HookBetween leaves its upper end out: the hook at 8 is found up to 10 but not up
    // to 8.
    const IndexCase cases[] = {
        {"nextEvent(-2)", [](const Score& s) { return s.nextEvent(-2); }, 0},
        {"nextEvent(-1)", [](const Score& s) { return s.nextEvent(-1); }, 1},
        {"nextEvent(0)", [](const Score& s) { return s.nextEvent(0); }, 1},
        {"nextEvent(1)", [](const Score& s) { return s.nextEvent(1); }, 3},
        // the grace note and the @nosync trill are passed over
        {"nextEvent(3)", [](const Score& s) { return s.nextEvent(3); }, 6},
        {"nextEvent(10)", [](const Score& s) { return s.nextEvent(10); }, 0},
        {"nextEvent(50)", [](const Score& s) { return s.nextEvent(50); }, 0},
        {"with_silence(1)", [](const Score& s) { return s.nextEvent_with_silence(1); }, 2},
        {"with_silence(3)", [](const Score& s) { return s.nextEvent_with_silence(3); }, 5},
        {"with_silence(6)", [](const Score& s) { return s.nextEvent_with_silence(6); }, 8},
        {"with_silence(10)", [](const Score& s) { return s.nextEvent_with_silence(10); }, 11},
        {"with_silence(-3)", [](const Score& s) { return s.nextEvent_with_silence(-3); }, 0},
        {"grace(3)", [](const Score& s) { return s.nextEvent_with_silence_and_grace_note(3); }, 4},
        {"grace(6)", [](const Score& s) { return s.nextEvent_with_silence_and_grace_note(6); }, 8},
        {"grace(-1)", [](const Score& s) { return s.nextEvent_with_silence_and_grace_note(-1); },
         1},
        {"previousEvent(1)", [](const Score& s) { return s.previousEvent(1); }, 0},
        {"previousEvent(2)", [](const Score& s) { return s.previousEvent(2); }, 1},
        {"non_grace(5)", [](const Score& s) { return s.previous_non_grace_Event(5); }, 3},
        {"non_grace(1)", [](const Score& s) { return s.previous_non_grace_Event(1); }, 0},
        {"non_grace(99)", [](const Score& s) { return s.previous_non_grace_Event(99); }, 10},
        {"non_grace_sil(3)",
         [](const Score& s) { return s.previous_non_grace_Event_with_silence(3); }, 2},
        {"non_grace_sil(8)",
         [](const Score& s) { return s.previous_non_grace_Event_with_silence(8); }, 6},
        {"prev_relevant(3)", [](const Score& s) { return s.prev_relevant_evt(3)->index(); }, 1},
        {"prev_relevant(8)", [](const Score& s) { return s.prev_relevant_evt(8)->index(); }, 6},
        {"prev_relevant(1)", [](const Score& s) { return s.prev_relevant_evt(1)->index(); }, 0},
        {"LastEvent", [](const Score& s) { return s.LastEvent(); }, 10},
        {"FirstEvent", [](const Score& s) { return s.FirstEvent(); }, 1},
        {"HookBetween(2, 10)", [](const Score& s) { return s.HookBetween(2, 10); }, 8},
        {"HookBetween(2, 8)", [](const Score& s) { return s.HookBetween(2, 8); }, 0},
        // a declared jump is no hook to wait for
        {"HookBetween(8, 6)", [](const Score& s) { return s.HookBetween(8, 6); }, 0},
        {"nextAction(0)", [](const Score& s) { return s.nextAction(0); }, 0},
    };
    for (const IndexCase& c : cases)
        EXPECT_EQ(c.run(*score), c.expected) << c.query;
}

TEST_F(Navigation, QueriesByPosition) {
    // nextEventPos(x, n) gives the n-th event after x: from 0 the first is the chord at 1.5 and
    // the second the multi-event at 3.5, as the @nosync trill is passed over. From 6.5 only the
    // event at 7 is left, so asking for a second gives infinity. next_event_except_sil_pos can
    // return x itself, as for 0.5 inside the first note, whereas the search with always moves on
    // to an onset: 2 lies inside the chord and gives 2.5.
    const PositionCase cases[] = {
        {"next_sil_pos(0)", [](const Score& s) { return s.next_sil_pos(0); }, 0},
        {"next_sil_pos2(0)", [](const Score& s) { return s.next_sil_pos2(0); }, 1},
        // inside the rest that starts at 1
        {"next_sil_pos(1.2)", [](const Score& s) { return s.next_sil_pos(1.2); }, 1.2},
        {"next_sil_pos(0.5)", [](const Score& s) { return s.next_sil_pos(0.5); }, 1},
        {"next_sil_pos(5.5)", [](const Score& s) { return s.next_sil_pos(5.5); }, 8},
        {"next_sil_pos(8.5)", [](const Score& s) { return s.next_sil_pos(8.5); }, nowhere},
        {"next_sil_pos2(1.2)", [](const Score& s) { return s.next_sil_pos2(1.2); }, 1.2},
        {"except_sil(0.5)", [](const Score& s) { return s.next_event_except_sil_pos(0.5); }, 0.5},
        {"except_sil(1.2)", [](const Score& s) { return s.next_event_except_sil_pos(1.2); }, 1.5},
        {"except_sil(1.5)", [](const Score& s) { return s.next_event_except_sil_pos(1.5); }, 1.5},
        {"except_sil(8.5)", [](const Score& s) { return s.next_event_except_sil_pos(8.5); },
         nowhere},
        {"always(2)", [](const Score& s) { return s.always_next_event_except_sil_pos(2); }, 2.5},
        // the tied note is passed over
        {"always(5.5)", [](const Score& s) { return s.always_next_event_except_sil_pos(5.5); }, 7},
        {"always(7.5)", [](const Score& s) { return s.always_next_event_except_sil_pos(7.5); },
         nowhere},
        {"nextEventPos(0, 0)", [](const Score& s) { return s.nextEventPos(0, 0); }, 1.5},
        {"nextEventPos(0, 1)", [](const Score& s) { return s.nextEventPos(0, 1); }, 1.5},
        {"nextEventPos(0, 2)", [](const Score& s) { return s.nextEventPos(0, 2); }, 3.5},
        // an event closer than the tolerance after x is not counted
        {"nextEventPos(1.49995, 1)", [](const Score& s) { return s.nextEventPos(1.49995, 1); },
         3.5},
        {"nextEventPos(0, -1)", [](const Score& s) { return s.nextEventPos(0, -1); }, infinity},
        {"nextEventPos(6.5, 2)", [](const Score& s) { return s.nextEventPos(6.5, 2); }, infinity},
    };
    for (const PositionCase& c : cases)
        EXPECT_EQ(c.run(*score), c.expected) << c.query;
}

TEST_F(Navigation, SearchEvent) {
    struct Case {
        double x;
        long hint;
        long index;
        double offset;
    } cases[] = {
        {3.6, 0, 6, 0.1},
        {5.0, 8, 8, 0.0},
        {5.0, 10, 8, 0.0}, // the hint lies after x: the search restarts from the beginning
        {0.0, 0, 1, 0.0},  // the start rest of duration 0 is skipped
        {2.5, 0, 4, 0.0},  // the first event closer than the tolerance stops the search
        {100, 3, 11, 92},
        // from the start, past the empty rest at 5, to the note just after x
        {4.99995, 0, 8, -0.00005},
        {5.2, 1, 8, 0.2},
        {2.49995, 0, 4, -0.00005},
        {2.4, 0, 3, 0.9},
        {0.99995, 0, 2, -0.00005},
    };
    // index goes in as the hint where the search starts and comes back as the event found. The
    // offset is x minus that event's onset: 3.6 - 3.5 = 0.1, and it is slightly negative when the
    // event lies just after x within the tolerance, as 4.99995 - 5.
    for (const Case& c : cases) {
        double offset = -1;
        long index = c.hint;
        score->search_event(c.x, offset, index);
        EXPECT_EQ(index, c.index) << c.x;
        EXPECT_NEAR(offset, c.offset, 1e-9) << c.x;
    }
    double offset = 42;
    long index = 5;
    // A negative position leaves both output arguments as they were, so the caller has to set them
    // beforehand.
    score->search_event(-1, offset, index);
    EXPECT_EQ(index, 5);
    EXPECT_EQ(offset, 42);
}

TEST_F(Navigation, SearchAmongLabelledEvents) {
    std::unique_ptr<Expression> a(pstring_value("A")), b(pstring_value("B")), c(pstring_value("C")),
        unknown(pstring_value("Z")), number(new IntValue(3));
    // The list holds plain pointers, while the expressions are owned above. It mixes in a label
    // that the score does not have and a number; both are passed over.
    std::vector<Expression*> labels{unknown.get(), a.get(), number.get(), b.get(), c.get()};
    double offset = -1;
    long index = 0, next = 0;
    // 2.0 lies after B, at 1.5, and before C, at 3.5, so the search gives event 3, offset 2.0 -
    // 1.5 = 0.5 and event 6 as the next one.
    score->search_event_v(2.0, labels, offset, index, next);
    EXPECT_EQ(index, 3);
    EXPECT_DOUBLE_EQ(offset, 0.5);
    EXPECT_EQ(next, 6);
    score->search_event_v(9.0, labels, offset, index, next);
    EXPECT_EQ(index, 6);
    EXPECT_EQ(next, -1);
    score->search_event_v(9.0, {}, offset, index, next);
    EXPECT_EQ(next, -1);
}

TEST_F(Navigation, TempoMarks) {
    ASSERT_EQ(score->tempo_changes().size(), 2u);
    EXPECT_EQ(score->tempo_changes()[0].first, 0);
    EXPECT_NEAR(score->tempo_changes()[0].second, 90, 1e-4);
    EXPECT_EQ(score->tempo_changes()[1].first, 3.5);
    EXPECT_NEAR(score->tempo_changes()[1].second, 120, 1e-4);
    EXPECT_NEAR(score->initial_tempo(), 60.0 / 90, 1e-6);
    // After finalisation event 0 carries the period of event 1.
    EXPECT_EQ(score->events()[0]->ScoreTempo(), score->events()[1]->ScoreTempo());
    EXPECT_TRUE(score->events()[0]->scoretempochange());
    // The range leaves out its first index and takes in its last: the change at event 1 is seen
    // from 0 but not from 1, and the one at event 6 is seen from 5 to 6 but not from 6 to 6.
    EXPECT_TRUE(score->trueTempoChangeBetween(0, 5));
    EXPECT_FALSE(score->trueTempoChangeBetween(1, 5));
    EXPECT_TRUE(score->trueTempoChangeBetween(5, 6));
    EXPECT_FALSE(score->trueTempoChangeBetween(6, 6));
    // Returns the new period, 60 / 120 = 0.5 for event 6, and 0 when the range holds no change.
    EXPECT_EQ(score->GetTempoChange(1, 11), 0.5f);
    EXPECT_EQ(score->GetTempoChange(2, 5), 0.0f);
    EXPECT_EQ(score->GetTempoChange(3, 3), 0.0f);
    // Past the last event there is no event, hence no change.
    EXPECT_EQ(score->GetTempoChange(6, 500), 0.0f);
    EXPECT_FALSE(score->trueTempoChangeBetween(6, 500));
}

TEST_F(Navigation, PitchesAndTransposition) {
    EXPECT_EQ(score->events()[3]->pitch_list(), (std::vector<float>{6000, 6400, 6700}));
    EXPECT_EQ(score->events()[9]->pitch_list(), std::vector<float>{-6500});
    EXPECT_EQ(score->events()[10]->pitch_list(), std::vector<float>{10000});
    // The vector starts with a value so that a failing call can be seen to leave it alone, while
    // the call for the tied note succeeds and empties it.
    std::vector<double> onsets{1};
    EXPECT_FALSE(score->GetOnsets(3, onsets));
    EXPECT_EQ(onsets, std::vector<double>{1});
    EXPECT_TRUE(score->GetOnsets(9, onsets));
    EXPECT_TRUE(onsets.empty());
    score->GlobalTransposition(100);
    // A tied pitch moves away from zero, from -6500 to -6600, so that its size rises by 100 like
    // the other pitches. The rest keeps its 0.
    EXPECT_EQ(score->events()[9]->pitch_list(), std::vector<float>{-6600});
    EXPECT_EQ(score->events()[6]->pitch_list(), (std::vector<float>{6100, 6500, 6800, 7300}));
    EXPECT_EQ(score->events()[2]->pitch_list(), std::vector<float>{0});
}

TEST(Score, WithOnlyTheStartRest) {
    Score s(nullptr, "empty", false, false);
    s.finalizeParsing();
    EXPECT_EQ(s.events().size(), 1u);
    EXPECT_EQ(s.nextEvent(0), 0);
    EXPECT_EQ(s.LastEvent(), 0);
    // The index is given as 1 although the score holds just event 0, so it has to be checked
    // against the size before use.
    EXPECT_EQ(s.FirstEvent(), 1);
    EXPECT_EQ(s.initial_tempo(), 1.0f);
    EXPECT_EQ(s.next_sil_pos(0), 0);
    EXPECT_EQ(s.scoreMinimalPitch(), -1);
    EXPECT_EQ(s.get_cur_index(), 0);
    EXPECT_EQ(s.events()[0]->ismarkov(), 1);
    EXPECT_TRUE(s.events()[0]->isSilence());
    double offset = 7;
    long index = 0;
    s.search_event(0, offset, index);
    // The search runs off the end: the index comes back equal to events().size() and the offset
    // keeps the caller's value, so a result of search_event needs a range check.
    EXPECT_EQ(index, 1);
    EXPECT_EQ(offset, 7);
}

TEST(Score, ConvertsPitchesWithBothTranspositions) {
    FakeOwner owner;
    owner.transposition = 50;
    Score s(&owner, "t", false, false);
    s.cur_transposition = 100;
    // The two transpositions add up to 150. 60 is a MIDI number, so 60 * 100 + 150 = 6150, and -60
    // mirrors it to -6150, while 0 stays 0. Values below 128 are scaled, so 127.5 gives 12750 +
    // 150 = 12900, but 128 is taken as midicents and gives 278.
    const std::pair<float, float> cases[] = {
        {60, 6150}, {6000, 6150}, {-60, -6150}, {0, 0}, {127.5f, 12900}, {128, 278},
    };
    for (auto [written, converted] : cases) {
        float p = written;
        s.PitchConversion(p);
        EXPECT_EQ(p, converted) << written;
    }
}
