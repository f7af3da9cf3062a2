/*
 * Follows actions attached to score events until they fire: they are gathered into one tree of
 * nested groups, fired at their event or late in a catch-up, looked up by event index, and bound
 * and printed as a tree. Three of the tests build the same notes through a Script and call
 * finalizeParsing_without_stateChain() before asking the score about its actions. The catch-up
 * works from index_actions, a table separate from the actions held by the events, so a test has to
 * enter an action there itself.
 */
#include "Tree/Actions/ActionTestSupport.h"

#include "Tree/Actions/Conditionals.h"
#include "Tree/Actions/Declarations.h"
#include "Tree/Actions/Group.h"
#include "Tree/Actions/Loops.h"
#include "Tree/Actions/Messages.h"
#include "Tree/Actions/Reactions.h"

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
    // The search starts after the given index, so event 3 does not find its own action; 0 stands
    // for no further action.
    EXPECT_EQ(score.nextAction(0), 3);
    EXPECT_EQ(score.nextAction(3), 0);

    // The caller owns the extracted tree. Event 3 has given up its action by then, so rec is
    // reached through this tree.
    ActionPtr all(score.extract_actions());
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(score.event(3)->action(), nullptr);
    EXPECT_EQ(all->position.priority, 98);
    EXPECT_NE(get_tempo(all->attributes), nullptr);
    auto* outer = cast<Gfwd>(all.get());
    ASSERT_EQ(outer->children.size(), 1u);
    auto* inner = cast<Gfwd>(outer->children[0]);
    EXPECT_EQ(inner->position.priority, 99);
    EXPECT_EQ(inner->children, (ActionVector{rec}));
    // Seconds from the first event to the third: the sum of duration times beat period.
    double expected = 0.0;
    // Event 0 is the start rest of duration 0, so the sum is 0 + 1 + 2 = 3 beats times the period.
    for (long i = 0; i < 3; ++i)
        expected += score.event(i)->beat_duration() * score.event(i)->ScoreTempo();
    EXPECT_DOUBLE_EQ(inner->delay.number, expected);
    // Guards the comparison above, which would also hold if both sides were zero.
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
    // Event 2 still holds rec, yet nothing fires, because the table has no entry for it.
    EXPECT_EQ(rec->fired.size(), 1u);
    score.index_actions[2] = rec;
    score.PriorityAction(0, 3);
    ASSERT_EQ(rec->fired.size(), 2u);
    // Late by 2: event 3 is at beat 3 and the recorded action belongs to beat 1.
    EXPECT_EQ(rec->fired[1], (std::pair<double, double>{1.0, 2.0}));

    // Earlier messages are dropped and the table emptied, so that the reset of event 2 finds no
    // action and its single report can be counted.
    capture.clear();
    score.index_actions.clear();
    score.ActionReset(2);
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0],
              "IMPOSSIBLE! Action with bounded Sym can not be found for Priority??? REPORT!");
}

// Events' actions are entered mostly in order; one entered out of order or a second time
// for its event still answers for exactly its index.
TEST_F(ScoreActions, TheActionTableAnswersByIndexWhateverTheOrderOfEntry) {
    ActionPtr a(new Recorder), b(new Recorder), c(new Recorder), d(new Recorder);
    const std::pair<long, Action*> entered[] = {
        {3, a.get()}, {7, b.get()}, {1, c.get()}, {3, d.get()}};
    for (const auto& [i, action] : entered)
        score.set_index_action(i, action);
    const std::pair<long, Action*> expected[] = {{0, nullptr}, {1, c.get()}, {2, nullptr},
                                                 {3, d.get()}, {4, nullptr}, {7, b.get()},
                                                 {8, nullptr}};
    for (const auto& [i, action] : expected) {
        Action* const* found = score.index_actions.find(i);
        EXPECT_EQ(found ? *found : nullptr, action) << i;
        EXPECT_EQ(found != nullptr, action != nullptr) << i;
    }
    // Four entries over the indices 3, 7, 1 and 3 leave three rows: d has replaced a.
    EXPECT_EQ(score.index_actions.size(), 3u);
    // The score outlives the local owners, so the table is emptied while its pointers are still
    // valid.
    score.index_actions.clear();
}

TEST_F(ScoreActions, AWholeTreeIsBoundPrintedAndFreedByItsScore) {
    three_notes();
    auto m = [this](const char* r, double d = 0) {
        return new Message(&core, beats(d), nullptr, str(r), lines({{num(1)}}), "", tt::line(2));
    };
    auto cases = std::make_unique<SwitchCases>();
    cases->emplace_back(var("$c"), new ActionList{m("s1"), m("s2", 1)});
    std::string loop_name = "L";
    CorvDuration period(1.0, RELATIVE);
    Var* x = var("$x");
    x->init = share_part<Expression>(var("$y"));
    std::list<Var*> locals{x};
    DuringClause during{beats(4), nullptr};
    auto* body = new ActionList{
        new LocalDec(&core, &locals, tt::line(2)),
        m("a", 1),
        new Lfwd(&core, &loop_name, beats(1), &period, nullptr, new ActionList{m("l1"), m("l2")},
                 var("$stop"), nullptr, tt::line(3)),
        new ConditionalAction(&core, nullptr, tt::attrs({tt::label("C")}), var("$c"),
                              new ActionList{m("t1"), m("t2", 1)}, new ActionList{m("e")},
                              tt::line(4)),
        new SwitchAction(&core, nullptr, nullptr, var("$s"), cases.get(), tt::line(5)),
        new WhenAction(&core, nullptr, nullptr, var("$w"), nullptr, new ActionList{m("w")}, nullptr,
                       &during, tt::line(6)),
        new For(&core, "$i", nullptr, *var("$tab"), new ActionList{m("f")}, nullptr, tt::line(7)),
    };
    add_followed_by(body, new ActionList{m("next", 1), m("after", 1)}, tt::line(8));
    Action* top = Gfwd::make(&core, nullptr, nullptr, nullptr, body, nullptr, nullptr, tt::line(1));
    score.event(1)->attach_action(top);
    score.finalizeParsing_without_stateChain();
    // The event has its action and the score is finalised before the tree is bound. The origin
    // names event 1, to which the tree is attached, and renumber comes before syntactic_positions
    // is read.
    top->compute_and_propage(&score);
    top->compute_origin(Origin{Origin::event, &score, nullptr, score.event(1)});
    top->set_env(nullptr, {}, -1);
    SyntacticPosition::renumber(&score);
    EXPECT_GT(score.syntactic_positions.size(), 20u);
    EXPECT_EQ(top->countActions(), 8);
    for (short v : {0, 1, 2, 3, 4}) {
        core.corvala_verbosity(v);
        EXPECT_FALSE(text(*top).empty());
    }
    core.corvala_verbosity(0);
    DateCollection dates;
    top->collect_date(dates);
    EXPECT_FALSE(dates.empty());
    // Checked last, so that an error reported by binding, printing or date collection also fails
    // the test.
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}
