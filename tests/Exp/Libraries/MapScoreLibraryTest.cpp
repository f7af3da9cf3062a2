// The current score read as tabs and maps, through the registry.
#include "Exp/Libraries/CollectionsTestSupport.h"

#include "Tree/TreeTestSupport.h"

#include <memory>

namespace {

using namespace ct;

// index  position  event
// 0      0         the start rest
// 1      0         note, 1 beat, label A, color 3          (after "bpm 60")
// 2      1         rest, 1/2 beat
// 3      1.5       chord, 1 beat, label B
// 4      2.5       grace note
// 5      2.5       note, 2 beats, label A, color 3, flag   (after "bpm 120")
// 6      4.5       rest, 1 beat
// 7      5.5       note, 1 beat, label C, color 4
class MapScoreLibraryTest : public CollectionsTest {
protected:
    // Events are placed in the order they are added, so a tempo has to be given before the notes
    // it governs. Pitch 0 makes a rest, and the note of duration 0 leaves the next event at the
    // same position, 2.5. The score is finalized before the instance receives it.
    void SetUp() override {
        score = std::make_unique<Score>(&owner, "s.txt", false, false);
        tt::Script s(*score);
        const std::string color = "color", flag = "flag";
        score->parsing_bpm(60);
        s.note(6000, 1, tt::attrs({tt::label("A"), new DicoAttribute(&color, new IntValue(3))}));
        s.note(0, 0.5);
        s.chord({6000, 6400}, 1, tt::attrs({tt::label("B")}));
        s.note(6200, 0);
        score->parsing_bpm(120);
        auto* both = new DicoAttribute(&color, new IntValue(3));
        // The flag is chained to the color on the same event and has no value; the queries below
        // read it as Undef.
        both->push_attr(&flag, nullptr);
        s.note(6500, 2, tt::attrs({tt::label("A"), both}));
        s.note(0, 1);
        s.note(6700, 1, tt::attrs({tt::label("C"), new DicoAttribute(&color, new IntValue(4))}));
        score->finalizeParsing();
        core.set_score(score.get());
    }
    // The instance holds a plain pointer to the score, so it must let go before the fixture's
    // members are destroyed.
    void TearDown() override { core.set_score(nullptr); }

    // Declared before the score, which was given its address, so that it is destroyed after it.
    tt::FakeOwner owner;
    std::unique_ptr<Score> score;
};

TEST_F(MapScoreLibraryTest, Tabs) {
    // Without arguments the start rest and the grace note are left out but the other rests stay,
    // giving six durations. The bounds are positions and both are included: 1.5 to 1.5 finds the
    // chord. Reversed bounds give an empty tab. A rest has pitch 0, and an event gives a tab of
    // pitches even when it has one.
    check({
        {"@make_duration_tab", {}, T({F(1), F(0.5), F(1), F(2), F(1), F(1)})},
        {"@make_duration_tab", {F(1.2), I(4)}, T({F(1), F(2)})},
        {"@make_duration_tab", {I(3), I(1)}, T({})},
        {"@make_pitch_tab", {I(4)}, T({T({F(0)}), T({F(6700)})})},
        {"@make_pitch_tab", {F(1.5), F(1.5)}, T({T({F(6000), F(6400)})})},
        // From the first real event at 1: the rest at 1 is left out, the one at 4.5 not.
        {"@make_bpm_tab", {I(1)}, T({F(60), F(120), F(120), F(120)})},
        {"@score_tempi", {}, T({T({F(0), F(60)}), T({F(2.5), F(120)})})},
    });
}

TEST_F(MapScoreLibraryTest, MapsByNumberAndByLabel) {
    // The map keys are note numbers, so they are read from the score by event index instead of
    // being written out.
    auto numbers = [this](size_t i) { return I(score->events()[i]->notenum()); };
    // Unlike the tabs, these maps leave out rests as well as the grace note, so position 1 onwards
    // gives events 3, 5 and 7. From position 2 the first event labelled A is the second one in the
    // score. @make_label_bpm gives 0.5 at tempo 120, which is 60 / 120, while @make_bpm_map gives
    // the tempo itself.
    check({
        {"@make_score_map",
         {I(1)},
         M({{numbers(3), F(1.5)}, {numbers(5), F(2.5)}, {numbers(7), F(5.5)}})},
        {"@make_duration_map", {I(2), I(3)}, M({{numbers(5), F(2)}})},
        {"@make_bpm_map", {I(0), I(1)}, M({{numbers(1), F(60)}})},
        // The first event with a label wins.
        {"@make_label_pos", {}, M({{S("A"), F(0)}, {S("B"), F(1.5)}, {S("C"), F(5.5)}})},
        {"@make_label_bpm", {I(2)}, M({{S("A"), F(0.5)}, {S("C"), F(0.5)}})},
        {"@make_label_duration", {}, M({{S("A"), F(1)}, {S("B"), F(1)}, {S("C"), F(1)}})},
        {"@make_label_pitches", {I(1), I(2)}, M({{S("B"), T({F(6000), F(6400)})}})},
    });
}

TEST_F(MapScoreLibraryTest, OptionalAttributes) {
    const Value pos0 = F(0), pos25 = F(2.5), pos55 = F(5.5);
    // The arguments decide the form of the answer: position, name and value when no name is given,
    // position and value for a name, and bare positions for a name with a value. An Undef value
    // matches the flag but not a color. The Int 5 is a position, where no event starts, and not an
    // event index.
    check({
        {"@optional_attributes",
         {},
         T({T({pos0, S("color"), I(3)}), T({pos25, S("color"), I(3)}),
            T({pos25, S("flag"), Value()}), T({pos55, S("color"), I(4)})})},
        {"@optional_attributes",
         {S("color")},
         T({T({pos0, I(3)}), T({pos25, I(3)}), T({pos55, I(4)})})},
        {"@optional_attributes", {symb("flag")}, T({T({pos25, Value()})})},
        {"@optional_attributes", {S("flag"), Value()}, T({pos25})},
        {"@optional_attributes", {S("color"), Value()}, T({})},
        {"@optional_attributes",
         {F(2.5)},
         T({T({pos25, S("color"), I(3)}), T({pos25, S("flag"), Value()})})},
        {"@optional_attributes", {I(5), S("color")}, T({})},
    });
    // The index visits events in its own order.
    Value by_value = call("@optional_attributes", {S("color"), F(3.0)});
    ASSERT_TRUE(by_value->is<TabValue>());
    EXPECT_EQ(elements(by_value).size(), 2u);
    // With both a position and a name, what is left to return is the bare value.
    check({{"@optional_attributes", {F(5.5), S("color")}, T({I(4)})}});
}

TEST_F(MapScoreLibraryTest, ArgumentErrors) {
    check({
        {"@make_pitch_tab", {I(1), I(2), I(3)}, Value(), 1},
        {"@make_pitch_tab", {I(1), S("x")}, Value(), 1},
        {"@make_pitch_tab", {S("x"), I(1)}, Value(), 1},
        {"@make_score_map", {I(1), I(2), I(3)}, Value(), 1},
        {"@make_score_map", {S("x")}, Value(), 1},
        {"@score_tempi", {I(1)}, Value(), 1},
        {"@optional_attributes", {I(1), I(2), I(3)}, Value(), 1},
        {"@optional_attributes", {T({})}, Value(), 1},
        {"@optional_attributes", {I(1), I(2)}, Value(), 1},
    });
    // One text per row above, in the same order, because the whole list is compared at once. A row
    // added, removed or moved there needs the same change here.
    const std::vector<std::string> expected = {
        "Bad arguments number in function call @make_pitch_tab (at max 2 args expected, 3 "
        "provided) [met1]",
        "Bad argument type in function @make_pitch_tab (got String expect a numeric) [met1]",
        "Bad argument type in function @make_pitch_tab (got String expect a numeric)  [met2]",
        "Bad arguments number in function call @make_score_map (at max 2 args expected, 3 "
        "provided) [baf8]",
        "Bad argument type in function @make_score_map (got String expect a numeric)",
        "@score_tempi: bad argument numbers: 0 expected, 1 provided",
        "Bad arguments number in function call @optional_attributes (at max 2 args expected, 3 "
        "provided) [met89]",
        "Bad argument type in function call @optional_attributes",
        "Bad argument type in function call @optional_attributes: expect (numeric, string), got "
        "(numeric, Int)[met90]",
    };
    EXPECT_EQ(errors(), expected);
    // The usage reminder goes to the posts and not to the error reports, so it doesn't add to the
    // count of one report per row.
    ASSERT_FALSE(posts().empty());
    EXPECT_EQ(posts().back(), "Function @optional_attributes expects: () or (event_position) or "
                              "(event_position, attribute_name) or (attribute_name) or "
                              "(attribute_name, attribute_value)");
}

TEST_F(MapScoreLibraryTest, WithoutAScoreTheResultsAreEmpty) {
    // A call without arguments must give the empty form of its usual result, a tab or a map, with
    // no report. TearDown then clears the score a second time.
    core.set_score(nullptr);
    check({
        {"@make_duration_tab", {}, T({})},
        {"@make_label_pos", {}, M({})},
        {"@score_tempi", {}, T({})},
        {"@optional_attributes", {}, T({})},
    });
}

} // namespace
