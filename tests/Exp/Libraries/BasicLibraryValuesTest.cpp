// Built-ins on values, pitch conversions and score queries, called by name through the
// registry.
#include "Exp/Libraries/LibraryTestSupport.h"

#include "Exp/Environment/TemporalScope.h"
#include "Exp/Maps/ScalarInterpolatedMap.h"
#include "RunTime/Execution/exec.h"
#include "Tree/Score.h"

#include <cmath>
#include <limits>

namespace {

using namespace lt;

// Checks the built-ins on values, the pitch conversions, the score queries and the ideal maps by
// calling them by name. Most tests run a table of rows and then read the reports of the failing
// ones in order. The score and map tests first plant state in the core, the environment or a
// timer, and the functions read it from there. What is planted there can be a local object of the
// test, so it has to be detached or dropped in time.
class BasicValuesTest : public LibraryTest {};

TEST_F(BasicValuesTest, SizeAndEmptiness) {
    // A value that is not a container gives the negated rank of its kind, so a negative size tells
    // it from a real count. A nim without dimensions has no size but does count as empty, whereas
    // the number 0 is not empty.
    check({
        {"@size", {I(1)}, I(-IntValue().rank())},
        {"@size", {Value()}, I(-UndefValue().rank())},
        {"@size", {str("abc")}, I(3)},
        {"@size", {make_tab({I(1), I(2)})}, I(2)},
        {"@size", {make_map({{I(1), I(2)}})}, I(1)},
        {"@size", {nim(1, 3)}, I(3)},
        {"@size", {nim(0)}, Value()},
        {"@size", {I(1), I(2)}, Value(), 1},
        {"@empty", {I(0)}, B(false)},
        {"@empty", {symb("")}, B(true)},
        {"@empty", {str("")}, B(true)},
        {"@empty", {make_tab({})}, B(true)},
        {"@empty", {nim(0)}, B(true)},
        {"@empty", {}, Value(), 1},
    });
    EXPECT_EQ(errors()[0], "Bad arguments number in @size function call (2 provided)");
    EXPECT_EQ(errors()[1], "Bad arguments number in @empty function call (0 provided)");
}

TEST_F(BasicValuesTest, CopiesAreDeep) {
    const Value inner = make_tab({I(1)});
    const Value outer = make_tab({inner});
    for (const char* name : {"@copy", "@clone"}) {
        Value c = call(name, {outer});
        ASSERT_TRUE(c->is<TabValue>()) << name;
        // Grows the inner tab of the copy. A copy of the outer level alone would share it, and
        // inner would then hold two elements.
        elements(elements(c)[0]).push_back(I(2));
        EXPECT_EQ(elements(inner).size(), 1u) << name;
    }
    call("@copy", {I(1), I(2)});
    EXPECT_EQ(errors().back(), "Bad arguments number in copy function call (2 provided)");
}

TEST_F(BasicValuesTest, TypeOfAndIsDefined) {
    // For a tab the key is an index cut to an integer: 1.7 means 1, which exists, while -1 and 2
    // fall outside a tab of two. For a map it is a key, and 1.0 finds the Int key 1. A string is
    // merely absent from a map but is an error for a tab.
    check({
        {"@type_of", {F(1.0)}, str("Float")},
        {"@is_defined", {make_tab({I(1), I(2)}), F(1.7)}, B(true)},
        {"@is_defined", {make_tab({I(1), I(2)}), I(-1)}, B(false)},
        {"@is_defined", {make_tab({I(1), I(2)}), I(2)}, B(false)},
        {"@is_defined", {make_map({{I(1), I(2)}}), F(1.0)}, B(true)},
        {"@is_defined", {make_map({{I(1), I(2)}}), str("1")}, B(false)},
        {"@is_defined", {I(3), I(0)}, Value(), 1},
        {"@is_defined", {make_tab({}), str("0")}, Value(), 1},
    });
    EXPECT_EQ(errors()[0], "Bad argument in @is_defined function call: first argument must be a "
                           "map or a tab (got 'Int')");
    EXPECT_EQ(errors()[1], "Bad argument in @is_defined function call: second argument is  a "
                           "'String' (numeric expected)");
}

TEST_F(BasicValuesTest, PitchConversions) {
    const double inf = std::numeric_limits<double>::infinity();
    // Note 69 is 440 Hz and twelve notes up double it, so 81 gives 880. A midicent is a hundredth
    // of a note, hence 6900 for the same pitch. The conversions from hertz round to the nearest
    // note: 466.16 Hz lies just beside 7000 midicents. The sign of a note number is ignored.
    check({
        {"@midi2hz", {I(69)}, F(440.0)},
        {"@midi2hz", {I(-69)}, F(440.0)},
        {"@midi2hz", {I(81)}, F(880.0)},
        {"@midicent2hz", {I(6900)}, F(440.0)},
        {"@hz2midi", {I(440)}, I(69)},
        {"@hz2midi", {F(261.63)}, I(60)},
        {"@hz2midicent", {I(880)}, I(8100)},
        {"@hz2midicent", {F(466.16)}, I(7000)},
        // No note number for a frequency that is not positive.
        {"@hz2midi", {I(0)}, F(-inf)},
        {"@hz2symb", {I(440)}, str("A4")},
        {"@hz2symb", {F(261.63)}, str("C4")},
        {"@hz2symb", {F(466.16)}, str("A#4")},
        {"@hz2symb", {I(10)}, Value(), 1},
        {"@hz2symb", {I(-440)}, Value(), 1},
        {"@hz2symb", {F(std::numeric_limits<double>::infinity())}, Value(), 1},
        {"@hz2symb", {str("A4")}, Value(), 1},
        {"@symb2midicent", {str("A4")}, F(6900.0)},
        {"@symb2midicent", {symb("C#4")}, F(6100.0)},
        {"@symb2midicent", {I(1)}, Value(), 1},
    });
    EXPECT_EQ(errors().back(), "Argument type not handled in @symb2midicent 1");
    // Single precision: the result is a float widened back.
    const double hz = call("@midicent2hz", {I(6950)})->get_double();
    // Narrowing to float and widening again must change nothing, which would fail for a result
    // computed and returned in double precision.
    EXPECT_EQ(hz, static_cast<double>(static_cast<float>(hz)));
    // 1e7 midicents is note 100000, thousands of octaves up and far beyond the largest float.
    EXPECT_TRUE(std::isinf(call("@midicent2hz", {F(1e7)})->get_double()));
}

TEST_F(BasicValuesTest, ScoreQueriesWithoutAndWithAScore) {
    // With no score set, the position queries give undef silently and the current event is -1. A
    // string argument is still reported.
    check({
        {"@next_sil_pos", {I(0)}, Value()},
        {"@next_event_except_sil_pos", {F(0.5)}, Value()},
        {"@current_event", {}, I(-1)},
        {"@next_sil_pos", {str("x")}, Value(), 1},
        {"@next_event_except_sil_pos", {str("x")}, Value(), 1},
    });
    EXPECT_EQ(errors()[0], "@next_sil_pos: bad argument: expect a nmeric value got String");
    EXPECT_EQ(errors()[1],
              "@next_event_except_sil_pos: bad argument: expect a numeric value got String");

    Score score(nullptr, "s.txt", false, false);
    core.set_score(&score);
    genv.current_event_index = 4;
    // The expected positions come from the score's own methods, so the rows test that the calls
    // are forwarded and not what the positions are.
    check({
        {"@next_sil_pos", {F(0.5)}, F(score.next_sil_pos2(0.5))},
        {"@next_event_except_sil_pos", {I(0)}, F(score.next_event_except_sil_pos(0))},
        {"@current_event", {}, I(4)},
    });
    // The score is a local object, so the core must let go of its address before the test returns.
    core.set_score(nullptr);
}

// Supplies the tempo and beat-to-second maps and leaves the other maps to the base class, which
// gives the test below one query with no map to return.
struct ScopeWithMaps : TemporalScope {
    ScalarInterpolatedMap tempo{60.0, 0.0, 4.0};
    ScalarInterpolatedMap b2s{IT_LINEAR, 0.0, 0.0, 4.0, 2.0};
    const ScalarInterpolatedMap* ideal_tempo() const override { return &tempo; }
    const ScalarInterpolatedMap* ideal_beat2sec() const override { return &b2s; }
};

TEST_F(BasicValuesTest, IdealMapsOfTheMusicianAndOfRunningInstances) {
    // Exe id 0 stands for the musician, so the query below reads this scope and not that of an
    // instance.
    genv.musician_scope = SharedPtr<TemporalScope>(new ScopeWithMaps);
    Value tempo = call("@ideal_tempo", {ExeValue(0ul)});
    ASSERT_TRUE(tempo->is<NimValue>());
    EXPECT_EQ(tempo->as<NimValue>()->val->dimension(), 1u);
    EXPECT_DOUBLE_EQ(tempo->as<NimValue>()->val->dimensions()[0].apply(2.0), 60.0);

    SharedPtr<CorvTimer> exe(new CorvTimer(&core));
    ScopeWithMaps own;
    exe->scope = &own;
    Value b2s = call("@ideal_beat2sec", {ExeValue(exe->uid())});
    ASSERT_TRUE(b2s->is<NimValue>());
    // The map runs linearly from 0 at beat 0 to 2 at beat 4, so beat 2 falls on second 1.
    EXPECT_DOUBLE_EQ(b2s->as<NimValue>()->val->dimensions()[0].apply(2.0), 1.0);
    EXPECT_TRUE(errors().empty());

    // A scope without that map, and an instance that has ended: empty maps.
    Value none = call("@ideal_sec2beat", {ExeValue(exe->uid())});
    // Saved before the timer is released, since the id cannot be asked for afterwards.
    const unsigned long gone = exe->uid();
    // Drops the test's reference to the instance, after which its id no longer finds an active
    // one.
    exe = SharedPtr<CorvTimer>();
    Value ended = call("@ideal_tempo", {ExeValue(gone)});
    for (const Value& v : {none, ended}) {
        ASSERT_TRUE(v->is<NimValue>());
        EXPECT_EQ(v->as<NimValue>()->val->dimension(), 0u);
    }
    // One report for the map the scope lacks and one for the ended instance; both calls still
    // return a nim, with no dimension.
    ASSERT_EQ(errors().size(), 2u);
    EXPECT_EQ(errors()[1], "@ideal_tempo: There is no active exe with id " + std::to_string(gone));
    // The Int 0 is refused by its kind, although an exe value of 0 is accepted.
    call("@ideal_tempo", {I(0)});
    EXPECT_EQ(errors().back(),
              "Bad arguments type in function call @ideal_tempo (exe expected, got Int) [baf5b]");
}

} // namespace
