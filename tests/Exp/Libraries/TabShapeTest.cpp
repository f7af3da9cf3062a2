// Nesting depth, shape, flattening, reshaping and replacement, through the registry.
#include "Exp/Libraries/CollectionsTestSupport.h"

namespace {

using namespace ct;

class TabShapeTest : public CollectionsTest {};

// Depth follows the deepest branch: [1, [2, [3]], [4]] gives 3, the empty tab 1 and a string 0.
TEST_F(TabShapeTest, DimAndShape) {
    // A row holds the function's name, its arguments, the expected value and, where reports are
    // expected, their number. "@shape" gives the length at successive levels, and an empty
    // innermost level adds two zeros, so [[], []] gives [2, 0, 0]. Uneven nesting gives the
    // integer 0 instead of a tab.
    check({
        {"@dim", {T({I(1), T({I(2), T({I(3)})}), T({I(4)})})}, I(3)},
        {"@dim", {T({})}, I(1)},
        {"@dim", {S("abc")}, I(0)},
        {"@dim", {nim(2)}, I(2)},
        {"@shape", {T({T({I(1), I(2), I(3)}), T({I(4), I(5), I(6)})})}, T({I(2), I(3)})},
        {"@shape", {T({I(1), I(2)})}, T({I(2)})},
        {"@shape", {T({})}, T({I(0), I(0)})},
        {"@shape", {T({T({}), T({})})}, T({I(2), I(0), I(0)})},
        {"@shape", {T({T({I(1)}), I(2)})}, I(0)},
        {"@shape", {T({T({I(1), I(2)}), T({I(3)})})}, I(0)},
        {"@shape", {I(5)}, I(0)},
    });
    // An irregular shape is an ordinary answer, so it must leave no report.
    EXPECT_TRUE(errors().empty());
}

TEST_F(TabShapeTest, FlattenAndReshape) {
    const Value nested = T({I(1), T({I(2), T({I(3), T({I(4)})})})});
    // The optional number bounds how many levels "@flatten" opens. "@reshape" starts again from
    // the first element when it runs out, so [1, 2] fills a 2 by 3 shape as [[1, 2, 1], [2, 1,
    // 2]]. An empty source has nothing to repeat, and the last row would need 4096 cubed, or
    // 68719476736, elements.
    check({
        {"@flatten", {nested}, T({I(1), I(2), I(3), I(4)})},
        {"@flatten", {nested, I(1)}, T({I(1), I(2), T({I(3), T({I(4)})})})},
        {"@flatten", {nested, I(0)}, nested},
        {"@flatten", {I(7)}, I(7)},
        {"@flatten", {T({I(1), T({I(2)})}), S("a")}, Value(), 1},
        {"@flatten", {}, Value(), 1},
        {"@reshape",
         {T({I(1), I(2), I(3), I(4), I(5), I(6)}), T({I(2), I(3)})},
         T({T({I(1), I(2), I(3)}), T({I(4), I(5), I(6)})})},
        {"@reshape",
         {T({I(1), I(2)}), T({I(2), I(3)})},
         T({T({I(1), I(2), I(1)}), T({I(2), I(1), I(2)})})},
        {"@reshape", {T({I(1), I(2), I(3)}), T({I(0)})}, T({})},
        {"@reshape", {T({I(1)}), T({})}, T({})},
        {"@reshape", {T({I(1)}), T({I(2), I(-1)})}, Value(), 1},
        {"@reshape", {T({}), T({I(2)})}, Value(), 1},
        {"@reshape", {T({I(1)}), T({I(4096), I(4096), I(4096)})}, Value(), 1},
    });
    // Reports come in the order of the failing rows, so moving such a row shifts these indices.
    EXPECT_EQ(errors()[0], "Bad arguments type in function call @flatten : second argument must "
                           "be numeric (got String) [t72b]");
    EXPECT_EQ(errors()[1], "@flatten: Bad arguments number in function call (one or two "
                           "expected, 0 provided) [t72]");
    EXPECT_EQ(errors()[2], "Bad argument 2 in function @reshape (got Tab): a tab of positive "
                           "integers is expected [t77]");
}

// A tab that holds itself is reported, not walked for ever.
TEST_F(TabShapeTest, ATabThatHoldsItself) {
    const Value t = T({I(1)});
    elements(t).push_back(t);
    // In [t, t], t is [1, t]: a number beside a tab already makes the shape irregular, so 0 is
    // answered without a report.
    check({
        {"@dim", {t}, Value(), 1},
        {"@flatten", {t}, Value(), 1},
        {"@shape", {T({t, t})}, I(0)},
    });
    // The cycle is broken so that the tab is freed.
    elements(t).pop_back();
    const Value first = T({});
    elements(first).push_back(first);
    // The sole element is the tab itself, so no irregularity ever ends the descent and a report
    // has to.
    check({{"@shape", {first}, Value(), 1}});
    elements(first).pop_back();
}

TEST_F(TabShapeTest, Replace) {
    // Matches are taken from the left without overlap, so "aaa" with "aa" replaced gives "ba". In
    // a tab, a tab pattern stands for a run of elements and a tab replacement is spliced in:
    // replacing 1 by [7, 8] in [1, 2, 1] gives [7, 8, 2, 7, 8]. An empty pattern changes nothing.
    check({
        {"@replace", {S("a.b.c"), S("."), S("--")}, S("a--b--c")},
        {"@replace", {S("aaa"), S("aa"), S("b")}, S("ba")},
        {"@replace", {symb("abc"), S(""), S("x")}, S("abc")},
        {"@replace",
         {T({I(1), I(2), I(3), I(2), I(3), I(4)}), T({I(2), I(3)}), I(0)},
         T({I(1), I(0), I(0), I(4)})},
        {"@replace",
         {T({I(1), I(2), I(3), I(4), I(5)}), T({I(2), I(3)}), I(0)},
         T({I(1), I(0), I(4), I(5)})},
        {"@replace", {T({I(1), F(2.0), I(3)}), I(2), I(9)}, T({I(1), I(9), I(3)})},
        {"@replace",
         {T({I(1), I(2), I(1)}), I(1), T({I(7), I(8)})},
         T({I(7), I(8), I(2), I(7), I(8)})},
        {"@replace", {T({I(1)}), T({}), I(9)}, T({I(1)})},
        {"@replace", {S("abc"), I(1), S("x")}, Value(), 1},
        {"@replace", {I(1), I(1), I(2)}, Value(), 1},
    });
    EXPECT_EQ(errors()[0], "Bad arguments type in function call @replace : (string, string, "
                           "string) is expected (got string, Int, String) [t72b]");
    EXPECT_EQ(errors()[1], "Bad arguments type in function call @replace : first argument must "
                           "be string or tab (got Int) [t72b]");
}

} // namespace
