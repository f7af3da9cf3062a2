// Construction, access, slicing and in-place edits of tabs and strings, through the
// registry.
#include "Exp/Libraries/CollectionsTestSupport.h"

#include "Exp/Maps/NewInterpolatedMap.h"

#include <limits>

namespace {

using namespace ct;

// Exercises the functions that build, cut and edit tabs and strings, called by their registered
// names. Each row of a check table gives a name, arguments, the expected result and, when the call
// fails, the number of errors it adds. Errors gather in row order over the whole test, so a new
// failing row shifts every index used on errors() below it. Rows that share a Value also see the
// in-place edits of the rows before.
class TabListTest : public CollectionsTest {};

TEST_F(TabListTest, IotaAndTheEnds) {
    // "@iota" cuts a float count to its whole part, so 3.7 gives 0, 1, 2, and a negative count
    // gives an empty tab. "@car" refuses a symbol that "@cdr" and "@last" accept as text. "@cons"
    // puts its first argument in whole, so [1] before [2] gives [[1], 2], not [1, 2].
    check({
        {"@iota", {I(0)}, T({})},
        {"@iota", {I(-3)}, T({})},
        {"@iota", {F(3.7)}, T({I(0), I(1), I(2)})},
        {"@iota", {S("3")}, Value(), 1},
        {"@car", {T({I(1), T({I(2)})})}, I(1)},
        {"@car", {T({})}, T({})},
        {"@car", {S("")}, S("")},
        {"@car", {S("abc")}, S("a")},
        {"@car", {symb("abc")}, Value(), 1},
        {"@cdr", {symb("abc")}, S("bc")},
        {"@cdr", {T({I(1), I(2)})}, T({I(2)})},
        {"@cdr", {T({})}, T({})},
        {"@last", {symb("abc")}, S("c")},
        {"@last", {T({I(1), I(2)})}, I(2)},
        {"@last", {I(1)}, Value(), 1},
        {"@cons", {T({I(1)}), T({I(2)})}, T({T({I(1)}), I(2)})},
        {"@cons", {I(1), I(2)}, Value(), 1},
    });
    EXPECT_EQ(errors()[1], "@car: expect a tab or a string (got Symb)");
    EXPECT_EQ(errors()[3], "@cons: bad argument 2: expect Tab got Int ");
}

// A count below zero works from the end for "@drop", but inside a tab of indices -1 is simply out
// of range: dropping 0, 2, 7 and -1 from [1, 2, 3] leaves [2]. "@take" with a tab follows its
// order and repeats. "@slice" leaves out the larger bound, and reversed bounds reverse the result:
// 3, 1 on [1, 2, 3, 4] covers indices 1 and 2 and gives [3, 2].
TEST_F(TabListTest, DropTakeAndSlice) {
    const Value t4 = T({I(1), I(2), I(3), I(4)});
    const Value t3 = T({I(1), I(2), I(3)});
    check({
        {"@drop", {t4, I(-1)}, T({I(1), I(2), I(3)})},
        {"@drop", {t4, I(2)}, T({I(3), I(4)})},
        {"@drop", {t4, I(9)}, T({})},
        {"@drop", {t3, T({I(0), I(2), I(7), I(-1)})}, T({I(2)})},
        {"@drop", {t3, T({})}, t3},
        {"@drop", {S("abcd"), T({I(1), S("x")})}, S("acd"), 1},
        {"@drop", {t3, S("x")}, Value(), 1},
        {"@take", {t3, I(-5)}, t3},
        // The most negative Int counts as a huge count, not as undefined negation.
        {"@take", {t3, I(std::numeric_limits<long>::min())}, t3},
        {"@drop", {t3, I(std::numeric_limits<long>::min())}, T({})},
        {"@take", {t3, I(2)}, T({I(1), I(2)})},
        {"@take", {T({I(10), I(20), I(30)}), T({I(2), I(0), I(2)})}, T({I(30), I(10), I(30)})},
        {"@take", {S("abc"), T({I(5)})}, S(""), 1},
        {"@take", {I(1), I(1)}, Value(), 1},
        {"@slice", {t4, I(3), I(1)}, T({I(3), I(2)})},
        {"@slice", {S("abcd"), I(1), I(3)}, S("bc")},
        {"@slice", {t4, I(2), I(2)}, T({})},
        {"@slice", {T({I(1), I(2)}), I(0), I(3)}, Value(), 1},
        {"@slice", {t4, S("0"), I(1)}, Value(), 1},
    });
    // The call that reports this still returns "acd": index 1 is applied and only the string among
    // the indices is skipped.
    EXPECT_EQ(errors()[0], "@drop: non numeric drop index ignored (got String)");
    EXPECT_EQ(errors()[1], "Bad argument 2 in function @drop : a numeric or a tab is expected "
                           "[t31d]");
    EXPECT_EQ(errors()[2], "taken: index out of bounds (5)");
    EXPECT_EQ(errors()[4], "Function @slice : index out of boundsd [t31s]");
    EXPECT_EQ(errors()[5], "Bad argument 2 in function @slice : a numeric is expected [t31s]");
}

// With four elements the sorted copy is 1, 2, 3, 4 and the element at index 1 is taken, with no
// averaging of the two middle ones. Ints and floats are ordered together by value, so 2.5 lies
// between 1 and 9.
TEST_F(TabListTest, MedianIsTheLowerMiddleOfASortedCopy) {
    const Value t = T({I(3), I(1), I(2), I(4)});
    check({
        {"@median", {t}, I(2)},
        {"@median", {T({I(5)})}, I(5)},
        {"@median", {T({F(2.5), I(1), I(9)})}, F(2.5)},
        {"@median", {T({})}, Value(), 1},
        {"@median", {S("abc")}, Value(), 1},
    });
    // A sort of the argument itself would show here as 1, 2, 3, 4.
    EXPECT_EQ(show(t), show(T({I(3), I(1), I(2), I(4)})));
}

TEST_F(TabListTest, PushBackAndInsertChangeTheSharedTab) {
    const Value t = T({I(1), I(2), I(3)});
    const Value shared = t;
    call("@push_back", {t, I(4)});
    EXPECT_EQ(show(shared), show(T({I(1), I(2), I(3), I(4)})));
    // Pushing a tab onto itself adds one element, the tab as a whole, and not its four elements:
    // the size goes from 4 to 5.
    call("@push_back", {t, t});
    EXPECT_EQ(elements(shared).size(), 5u);
    // Index 4 is the element just added; removing it takes the tab back to 1, 2, 3, 4.
    call("@remove", {t, I(4)});

    // "@insert" places the value after the given index: -1 puts it in front, 0 after the first
    // element, and 10 on three elements appends it. For a map the second argument is the key.
    check({
        {"@insert", {T({I(1), I(2), I(3)}), I(-1), I(0)}, T({I(0), I(1), I(2), I(3)})},
        {"@insert", {T({I(1), I(2), I(3)}), I(0), I(9)}, T({I(1), I(9), I(2), I(3)})},
        {"@insert", {T({I(1), I(2), I(3)}), I(10), I(9)}, T({I(1), I(2), I(3), I(9)})},
        {"@insert", {M({}), S("k"), I(9)}, M({{S("k"), I(9)}})},
        {"@insert", {t, S("0"), I(9)}, Value(), 1},
        {"@insert", {I(1), I(0), I(9)}, Value(), 1},
        {"@push_back", {t, I(4), I(5)}, Value(), 1},
        {"@push_back", {}, Value(), 1},
    });
    EXPECT_EQ(errors()[0], "Bad argument 2 in function @insert : an int is expected, got String "
                           "[t34]");
    EXPECT_EQ(errors()[1], "Bad argument 1 in function @insert (got Int): a tab or map is "
                           "expected [t33]");
    EXPECT_EQ(errors()[2], "@push_back: bad argument 1: expect Nim got Tab ");
}

TEST_F(TabListTest, PushBackExtendsAnInterpolatedMap) {
    const Value m = nim(1, 2);
    const size_t before = m->as<NimValue>()->val->dimensions()[0].breakpoints.size();
    check({
        {"@push_back", {m, I(1), I(9)}, m},
        {"@push_back", {m, I(1), I(2), S("quad")}, m},
        {"@push_back", {m, I(9), I(1), I(3)}, m},
        {"@push_back", {m, I(9), I(1), I(3), S("linear")}, m},
        {"@push_back", {m, S("w"), I(2)}, Value(), 1},
        {"@push_back", {m, I(1), I(2), I(3), I(4), I(5)}, Value(), 1},
    });
    // Each of the four accepted rows adds one breakpoint to the first dimension, and the two
    // refused rows add none.
    EXPECT_EQ(m->as<NimValue>()->val->dimensions()[0].breakpoints.size(), before + 4);
    EXPECT_EQ(errors().back(), "Bad arguments in function call @push_back [t25c]");
}

TEST_F(TabListTest, RemoveDuplicateInPlace) {
    // The first of several equal elements stays, in its place. 1 and 1.0 count as equal, and so do
    // the string and the symbol "a", so six elements shrink to three.
    const Value t = T({I(1), F(1.0), I(2), I(1), S("a"), symb("a")});
    const Value text = S("abca");
    check({
        {"@remove_duplicate", {t}, T({I(1), I(2), S("a")})},
        {"@remove_duplicate", {text}, S("abc")},
        {"@remove_duplicate", {symb("aa")}, Value(), 1},
    });
    EXPECT_EQ(show(t), show(T({I(1), I(2), S("a")})));
    EXPECT_EQ(text->get_ustring(), "abc");
}

} // namespace
