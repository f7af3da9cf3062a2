#include "Tree/Actions/ActionTestSupport.h"

#include "Tree/Actions/Group.h"

using namespace at;

namespace {

// Counts its firings, with the position and lateness it was given.
struct Recorder : Action {
    Recorder() : Action("rec", noloc) {}
    unsigned long Fire(double position, double late, duration_type) override {
        fired.emplace_back(position, late);
        return 0;
    }
    std::vector<std::pair<double, double>> fired;
};

} // namespace

class ScoreActions : public ActionTest {
public:
    // Events at beats 0, 1, 3 (durations 1, 2, 1), each lasting `period` seconds a beat.
    void three_notes() {
        tt::Script s(score);
        s.note(6000, 1);
        s.note(6200, 2);
        s.note(6400, 1);
    }
};

TEST_F(ScoreActions, GatheringPlacesEachEventsActionsAtItsOnset) {
    three_notes();
    score.finalizeParsing_without_stateChain();
    auto* rec = new Recorder;
    score.event(3)->attach_action(rec);
    EXPECT_EQ(score.nextAction(0), 3);
    EXPECT_EQ(score.nextAction(3), 0);

    ActionPtr all(score.extract_actions());
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(score.event(3)->action(), nullptr);
    EXPECT_EQ(all->position.priority, 98);
    EXPECT_NE(get_tempo(all->attributes), nullptr);
    auto* outer = cast<Gfwd>(all.get());
    ASSERT_EQ(outer->children.size(), 1u);
    auto* inner = cast<Gfwd>(outer->children[0]);
    EXPECT_EQ(inner->position.priority, 99);
    EXPECT_EQ(inner->children, (std::vector<Action*>{rec}));
    // Seconds from the first event to the third: the sum of duration times beat period.
    double expected = 0.0;
    for (long i = 0; i < 3; ++i)
        expected += score.event(i)->beat_duration() * score.event(i)->ScoreTempo();
    EXPECT_DOUBLE_EQ(inner->delay.number, expected);
    EXPECT_GT(expected, 0.0);

    Score empty(&owner, "empty.txt", false, false);
    EXPECT_EQ(empty.extract_actions(), nullptr);
}

TEST_F(ScoreActions, FiringAndCatchingUp) {
    three_notes();
    score.finalizeParsing_without_stateChain();
    auto* rec = new Recorder;
    score.event(2)->attach_action(rec);
    score.event(2)->fire_associated_action();
    ASSERT_EQ(rec->fired.size(), 1u);
    EXPECT_EQ(rec->fired[0], (std::pair<double, double>{1.0, 0.0}));

    // The catch-up fires only what the index table holds, late by the beats to b.
    score.PriorityAction(0, 3);
    EXPECT_EQ(rec->fired.size(), 1u);
    score.index_actions[2] = rec;
    score.PriorityAction(0, 3);
    ASSERT_EQ(rec->fired.size(), 2u);
    EXPECT_EQ(rec->fired[1], (std::pair<double, double>{1.0, 2.0}));

    capture.clear();
    score.index_actions.clear();
    score.ActionReset(2);
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0],
              "IMPOSSIBLE! Action with bounded Sym can not be found for Priority??? REPORT!");
}
