// Order and equality of values.
#include "Exp/Values/ValueTestSupport.h"

#include "Platform/Max/ext_console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace vt;

namespace {

// Reduces the result to -1, 0 or 1, so the tests depend on the direction of a comparison and not
// on how large a number value_compare returns.
long cmp(const Value& a, const Value& b) {
    return sign(value_compare(a, b));
}

} // namespace

TEST(ValueOrder, IntAndFloatCompareNumerically) {
    EXPECT_EQ(cmp(IntValue(1), FloatValue(1.0)), 0);
    EXPECT_TRUE(Value(IntValue(1)) == Value(FloatValue(1.0)));
    EXPECT_EQ(cmp(IntValue(1), FloatValue(1.5)), -1);
    EXPECT_EQ(cmp(FloatValue(2.5), IntValue(2)), 1);

    // A map holds at most one of them as a key.
    Value m = make_map({{IntValue(1), str("int")}});
    // emplace finds that 1.0 and the key 1 are equivalent and inserts nothing, so both the Int key
    // and its value "int" stay.
    entries(m).emplace(FloatValue(1.0), str("float"));
    EXPECT_EQ(entries(m).size(), 1u);
    EXPECT_EQ(show(m), "MAP{ (1, \"int\") }");
}

// This makes equality non-transitive: 1 equals NaN and NaN equals 2, yet 1 comes before 2. Sorting
// or keying on numbers that include NaN therefore has no dependable order.
TEST(ValueOrder, NanIsEqualToEveryNumber) {
    Value n = FloatValue(std::nan(""));
    EXPECT_EQ(cmp(n, FloatValue(1.0)), 0);
    EXPECT_EQ(cmp(FloatValue(-7), n), 0);
    EXPECT_EQ(cmp(n, IntValue(3)), 0);
    EXPECT_EQ(cmp(IntValue(3), n), 0);
    EXPECT_EQ(cmp(n, FloatValue(std::nan(""))), 0);
}

// Kind is ignored between the two. Byte 0xC3 must rank above 'z' (0x7A); read as a signed char it
// would be negative and come first.
TEST(ValueOrder, StringsAndSymbolsCompareByText) {
    EXPECT_EQ(cmp(str("abc"), symb("abc")), 0);
    EXPECT_EQ(cmp(symb("abc"), str("abc")), 0);
    EXPECT_EQ(cmp(str("abc"), symb("abd")), -1);
    EXPECT_EQ(cmp(symb("abd"), str("abc")), 1);
    // Bytes compare as unsigned; a prefix comes first.
    EXPECT_EQ(cmp(str("a\xC3\xA9"), str("az")), 1);
    EXPECT_EQ(cmp(str("ab"), str("abc")), -1);
    EXPECT_EQ(cmp(str(""), str("a")), -1);
    EXPECT_EQ(cmp(str("same"), str("same")), 0);
}

// Mixed with strings this order is not transitive: z comes before a, a equals the string of its
// own text, and z comes after that same string.
TEST(ValueOrder, SymbolsAmongThemselvesCompareByIdentifierNumber) {
    // Interned in this order: the later text comes after, whatever the alphabet says.
    Value z = symb("order_test_zzz_first");
    Value a = symb("order_test_aaa_second");
    EXPECT_EQ(cmp(z, a), -1);
    EXPECT_EQ(cmp(a, z), 1);
    // Against strings they compare by text.
    EXPECT_EQ(cmp(z, str("order_test_aaa_second")), 1);
}

TEST(ValueOrder, KindsOfDifferentKindsFollowTheFixedOrder) {
    TestFunction f("$f", true);
    // Undef, Symb, Bool, Int, Float, Fct, Proc, Exe, Map, Nim, Tab, Paf, String.
    Value ordered[] = {
        Value(),
        symb("fixed_order_symbol"),
        BoolValue(false),
        IntValue(100),
        FloatValue(-100.5),
        FctValue(&f),
        ProcValue(proc_t{nullptr, unique_id("::fixed_order_proc")}),
        ExeValue(1),
        make_map({{IntValue(1), IntValue(1)}}),
        nim(1),
        make_tab({IntValue(1)}),
        PafValue(std::make_shared<PartiallyAppliedFunction>(&f)),
        str(""),
    };
    const int n = sizeof ordered / sizeof ordered[0];
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Int with Float compares by number and Symb with String by text, so these pairs do
            // not follow the position of their kinds and are left out below.
            bool numbers = ordered[i].is_numeric() && ordered[j].is_numeric();
            bool texts = (ordered[i]->is<StringValue>() || ordered[i]->is<SymbValue>()) &&
                         (ordered[j]->is<StringValue>() || ordered[j]->is<SymbValue>());
            if (i == j || numbers || texts) continue;
            // The loops visit each pair both ways round, so this also checks that swapping the
            // operands flips the sign.
            EXPECT_EQ(cmp(ordered[i], ordered[j]), i < j ? -1 : 1)
                << ordered[i]->kindname() << " vs " << ordered[j]->kindname();
        }
}

// Extreme contents show that the kind settles the matter first: false still precedes -1000, and
// 1e300 still precedes a function.
TEST(ValueOrder, EdgeCasesOfTheFixedOrder) {
    TestFunction f("@f", false);
    EXPECT_EQ(cmp(Value(), symb("x")), -1);
    EXPECT_EQ(cmp(Value(), BoolValue(true)), -1);
    EXPECT_EQ(cmp(BoolValue(false), IntValue(-1000)), -1);
    EXPECT_EQ(cmp(BoolValue(true), FloatValue(-1e300)), -1);
    EXPECT_EQ(cmp(FloatValue(1e300), FctValue(&f)), -1);
    EXPECT_EQ(cmp(IntValue(1), FctValue(&f)), -1);
    EXPECT_EQ(cmp(str(""), make_tab({})), 1);
    EXPECT_EQ(cmp(make_tab({}), str("")), -1);
}

TEST(ValueOrder, TrueComesBeforeFalse) {
    EXPECT_EQ(cmp(BoolValue(true), BoolValue(false)), -1);
    EXPECT_EQ(cmp(BoolValue(false), BoolValue(true)), 1);
    EXPECT_EQ(cmp(BoolValue(true), BoolValue(true)), 0);
    data_tab_t v{BoolValue(false), BoolValue(true)};
    // std::sort uses the less-than of Value, so true moves to the front.
    std::sort(v.begin(), v.end());
    EXPECT_EQ(show(TabValue(std::make_shared<data_tab_t>(v))), "TAB[true, false]");
}

// Elements decide before length: [1, 2] follows [1, 1, 9] because 2 > 1 at the second place.
// Length counts when one tab is a prefix of the other, and the shorter then comes first.
TEST(ValueOrder, Tabs) {
    Value t12 = make_tab({IntValue(1), IntValue(2)});
    EXPECT_EQ(cmp(t12, make_tab({IntValue(1), IntValue(2), IntValue(0)})), -1);
    EXPECT_EQ(cmp(t12, make_tab({IntValue(1), IntValue(1), IntValue(9)})), 1);
    EXPECT_EQ(cmp(make_tab({}), make_tab({Value()})), -1);
    EXPECT_EQ(cmp(make_tab({}), make_tab({})), 0);
    EXPECT_EQ(cmp(t12, make_tab({FloatValue(1.0), FloatValue(2.0)})), 0);
    Value shared = t12;
    EXPECT_EQ(cmp(t12, shared), 0);
}

TEST(ValueOrder, Maps) {
    Value m1a = make_map({{IntValue(1), str("a")}});
    Value m2a = make_map({{IntValue(2), str("a")}});
    EXPECT_EQ(cmp(m1a, m2a), -1);
    // The size is compared before the entries: one entry precedes two, although key 2 is greater
    // than key 0.
    EXPECT_EQ(cmp(m2a, make_map({{IntValue(0), IntValue(0)}, {IntValue(1), IntValue(1)}})), -1);
    // With equal sizes and keys the values decide, "a" before "b".
    EXPECT_EQ(cmp(m1a, make_map({{IntValue(1), str("b")}})), -1);
    EXPECT_EQ(cmp(m1a, make_map({{FloatValue(1), str("a")}})), 0);
    EXPECT_EQ(cmp(make_map({}), make_map({})), 0);
}

// Subtracting to compare would overflow on the first two lines. The pair 2^53 + 1 and 2^53 would
// tie if converted to double, so two Ints must be compared as integers. Exe values go by number, 3
// before 12, where their text would say the opposite.
TEST(ValueOrder, NumbersOfOneKind) {
    EXPECT_EQ(cmp(IntValue(9223372036854775807L), IntValue(-1)), 1);
    EXPECT_EQ(cmp(IntValue(std::numeric_limits<long>::min()), IntValue(0)), -1);
    // Two Ints of one kind are exact over 64 bits.
    EXPECT_EQ(cmp(IntValue(9007199254740993L), IntValue(9007199254740992L)), 1);
    EXPECT_EQ(cmp(FloatValue(-0.0), FloatValue(0.0)), 0);
    EXPECT_EQ(cmp(ExeValue(3), ExeValue(12)), -1);
}

TEST(ValueOrder, FunctionsByNameProcessesByIdentifier) {
    TestFunction a("$a", true), b("$b", false), a2("$a", false);
    EXPECT_EQ(cmp(FctValue(&a), FctValue(&b)), -1);
    // Two separate function objects with different flags are equal once their names match.
    EXPECT_EQ(cmp(FctValue(&a), FctValue(&a2)), 0);
    UniqueIdentifier first = unique_id("::order_proc_z");
    UniqueIdentifier second = unique_id("::order_proc_a");
    // The identifier obtained first is the smaller one, although its text would sort after the
    // other.
    EXPECT_EQ(cmp(ProcValue(proc_t{nullptr, first}), ProcValue(proc_t{nullptr, second})), -1);
}

TEST(ValueOrder, InterpolatedMaps) {
    Value one = nim(1);
    EXPECT_EQ(cmp(one, one), 0);
    EXPECT_EQ(cmp(one, nim(2)), -1);
    EXPECT_EQ(cmp(nim(1, 3), nim(1, 2)), 1);
    // Two maps built separately from the same arguments are equal, so identity is not needed here,
    // unlike for partial applications.
    EXPECT_EQ(cmp(nim(1), nim(1)), 0);
}

TEST(ValueOrder, PartialApplicationsByIdentity) {
    TestFunction f("$f", true);
    Value p = PafValue(std::make_shared<PartiallyAppliedFunction>(&f));
    Value copy = p;
    EXPECT_EQ(cmp(p, copy), 0);
    Value other = PafValue(std::make_shared<PartiallyAppliedFunction>(&f));
    // Both apply the same function, yet they are distinct objects. Which one comes first is not
    // fixed, so the test asks for a nonzero result and, below, for opposite signs when swapped.
    EXPECT_NE(cmp(p, other), 0);
    EXPECT_EQ(cmp(p, other), -cmp(other, p));
}

TEST(ValueOrder, TheSameObjectIsEqualToItself) {
    Value n = FloatValue(std::nan(""));
    EXPECT_EQ(value_compare(n, n), 0);
    Value t = make_tab({});
    EXPECT_EQ(value_compare(t, t), 0);
}

TEST(ValueOrder, CompareWithIsTheExpressionHook) {
    IntValue one(1);
    FloatValue two(2.0);
    EXPECT_LT(one.compare_with(&two), 0);
    EXPECT_GT(two.compare_with(&one), 0);
    EXPECT_EQ(one.compare(two), one.compare_with(&two));
    // Int and Float share one etag, so code that looks at the etag alone cannot tell them apart.
    EXPECT_EQ(one.etag(), two.etag());
}

TEST(ValueOrder, LessIsANegativeComparison) {
    EXPECT_TRUE(Value(IntValue(1)) < Value(IntValue(2)));
    EXPECT_FALSE(Value(IntValue(2)) < Value(IntValue(1)));
    EXPECT_FALSE(Value(IntValue(1)) < Value(FloatValue(1)));
    EXPECT_TRUE(Value(str("a")) != Value(str("b")));
}

// The operators accept a Value on one side and an object of a concrete kind on the other, in
// either order, and keep numeric equality between Int and Float.
TEST(ValueOrder, CellsCompareWithValueObjects) {
    Value one = IntValue(1);
    EXPECT_TRUE(one == IntValue(1));
    EXPECT_TRUE(FloatValue(1.0) == one);
    EXPECT_TRUE(one != IntValue(2));
    EXPECT_TRUE(one < IntValue(2));
    EXPECT_TRUE(IntValue(0) < one);
    EXPECT_FALSE(IntValue(1) < one);
}
