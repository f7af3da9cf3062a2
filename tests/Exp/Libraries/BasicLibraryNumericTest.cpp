// Operators as functions, bit operations, kind predicates and numeric functions of the
// basic library, called by name through the registry.
#include "Exp/Libraries/LibraryTestSupport.h"

#include "Base/Error.h"

#include <climits>
#include <cmath>
#include <limits>

namespace {

using namespace lt;

// Calls the operators, bit operations, kind predicates and numeric functions by name, mostly
// through tables of rows. Each row gives the arguments and the expected value, with a report count
// where the call must complain. The kind of the result matters as much as its number, so the rows
// spell out Int or Float. Failing rows leave their reports in table order, which is what the
// indexes into errors() rely on.
class BasicNumericTest : public LibraryTest {};

TEST_F(BasicNumericTest, OperatorsAsFunctions) {
    // Int operands keep an Int result and one Float operand makes it a Float, as in 1.5 * 2.
    // Equality looks at the number and not the kind, so 1 equals 1.0.
    check({
        {"@+", {I(1), I(2)}, I(3)},
        {"@-", {I(1), I(2)}, I(-1)},
        {"@*", {F(1.5), I(2)}, F(3.0)},
        {"@/", {F(7.0), I(2)}, F(3.5)},
        {"@%", {I(7), I(4)}, I(3)},
        {"@<", {I(1), I(2)}, B(true)},
        {"@<=", {I(2), I(2)}, B(true)},
        {"@==", {I(1), F(1.0)}, B(true)},
        {"@!=", {I(1), I(2)}, B(true)},
        {"@>", {I(1), I(2)}, B(false)},
        {"@>=", {I(1), I(2)}, B(false)},
        {"@&&", {B(true), B(false)}, B(false)},
        {"@||", {B(false), B(true)}, B(true)},
        {"@+", {str("a"), str("b")}, str("ab")},
        {"@+", {I(1)}, Value(), 1},
    });
    EXPECT_EQ(errors().back(), "Bad arguments number in binary operation (1 provided)");
}

TEST_F(BasicNumericTest, ARemainderByZeroPrintsAsNan) {
    for (const char* f : {"@remainder", "@%"}) {
        Value r = call(f, {F(1.0), I(0)});
        ASSERT_TRUE(r->is<FloatValue>()) << f;
        // Compared as text because a NaN can carry a sign bit, which C formatting may print as
        // "-nan".
        EXPECT_EQ(show(r), "nan") << f;
    }
}

TEST_F(BasicNumericTest, BitOperations) {
    // The shift count wraps at 64 bits: 65 acts as 1, so 1 becomes 2. A right shift keeps the
    // sign, taking -8 to -4. A Float is refused even when it is integral, as 2.0 is.
    check({
        {"@bit_shiftl", {I(1), I(65)}, I(2)},
        {"@bit_shiftl", {I(-1), I(63)}, I(LONG_MIN)},
        {"@bit_shiftr", {I(-8), I(1)}, I(-4)},
        {"@bit_or", {I(5), I(2)}, I(7)},
        {"@bit_and", {I(6), I(3)}, I(2)},
        {"@bit_or", {I(1), F(2.0)}, Value(), 1},
        {"@bit_and", {I(1)}, Value(), 1},
    });
    EXPECT_EQ(errors()[0], "@bit_or: bad argument 2: expect Int got Float ");
}

TEST_F(BasicNumericTest, KindPredicatesTestTheWholeValue) {
    const Value tab = make_tab({I(1)});
    const Value fct = FctValue(function("@sin"));
    // An empty process reference is enough, as the predicates look at the kind and never start
    // anything.
    const Value proc = ProcValue(proc_t{});
    // A tab counts as a function and as applicable, but not as a fct. A process is applicable
    // without being a function. The tab holding 1 is not numeric, since its elements are not
    // consulted.
    check({
        {"@is_fct", {tab}, B(false)},
        {"@is_function", {tab}, B(true)},
        {"@is_applicable", {tab}, B(true)},
        {"@is_applicable", {proc}, B(true)},
        {"@is_function", {proc}, B(false)},
        {"@is_fct", {fct}, B(true)},
        {"@is_numeric", {F(1.5)}, B(true)},
        {"@is_numeric", {tab}, B(false)},
        {"@is_string_or_symb", {symb("x")}, B(true)},
        {"@is_float", {I(1)}, B(false)},
        {"@is_undef", {Value()}, B(true)},
        {"@is_exec", {ExeValue(3ul)}, B(true)},
        {"@is_obj", {I(3)}, B(false)},
        {"@is_obj", {ExeValue(3ul)}, B(false)},
        {"@is_int", {I(1), I(2)}, Value(), 1},
    });
}

TEST_F(BasicNumericTest, AbsMapsOverATabAndKeepsGoingAfterABadElement) {
    // The tab result keeps its length: the string becomes undef at its own position, with one
    // report. The magnitude of LONG_MIN is 2^63, one more than the largest Int, and a Float holds
    // it exactly.
    check({
        {"@abs", {I(-3)}, I(3)},
        {"@abs", {F(-2.5)}, F(2.5)},
        {"@abs", {make_tab({I(1), F(-2.5), str("x")})}, make_tab({I(1), F(2.5), Value()}), 1},
        // The smallest integer has no positive Int.
        {"@abs", {I(LONG_MIN)}, F(9223372036854775808.0)},
    });
    EXPECT_EQ(errors()[0], "Bad argument type in @abs x");
}

TEST_F(BasicNumericTest, MinAndMax) {
    // Equal as numbers but of different kinds, so the last check can tell which of the two was
    // kept.
    const Value three_a = I(3), three_b = F(3.0);
    // Several arguments are compared with each other, while a single one must be a tab. An empty
    // tab gives undef silently; no argument at all is reported.
    check({
        {"@min", {I(4), F(1.5), I(2)}, F(1.5)},
        {"@max", {make_tab({I(1), I(7), I(3)})}, I(7)},
        {"@min", {make_tab({})}, Value()},
        {"@min", {}, Value(), 1},
        {"@min", {I(5)}, Value(), 1},
        // Values of other kinds compare by the order of kinds.
        {"@max", {I(1), str("a")}, str("a")},
    });
    EXPECT_EQ(errors()[0], "@min bad argument : expect at least one argument");
    EXPECT_EQ(errors()[1], "@min bad argument : unary @min expect a tab (got Int)");
    // Ties keep the earlier candidate.
    EXPECT_TRUE(same(call("@max", {I(1), three_a, three_b}), three_a));
}

TEST_F(BasicNumericTest, MinAndMaxStayInsideMixedKinds) {
    // NaN equals every number while numbers and strings are ordered: no total order.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<Value> mixed;
    // The kinds alternate: NaN at 0, 3, 6, falling Ints at 1, 4, 7 and strings at 2, 5, 8, so
    // neighbours are always of different kinds.
    for (int i = 0; i < 200; ++i)
        mixed.push_back(i % 3 == 0 ? F(nan) : i % 3 == 1 ? I(200 - i) : str("s"));
    auto tab = std::make_shared<data_tab_t>(mixed);
    Value lo = call("@min", {TabValue(tab)});
    Value hi = call("@max", {TabValue(tab)});
    // Without a total order the smallest element is not well defined, so the test asks only for
    // some defined value. The largest must be a string, as strings rank above numbers.
    EXPECT_FALSE(lo->is<UndefValue>());
    EXPECT_TRUE(hi->is<StringValue>());
}

TEST_F(BasicNumericTest, OneArgumentFunctionsMapOverTabs) {
    // Mapping goes one level deep: an inner tab is a bad element and becomes undef. Int arguments
    // give Float results, so the root of 16 is 4.0.
    check({
        {"@sin", {make_tab({I(0), I(1)})}, make_tab({F(0.0), F(std::sin(1.0))})},
        {"@sin", {make_tab({make_tab({I(0)})})}, make_tab({Value()}), 1},
        {"@sqrt", {I(16)}, F(4.0)},
        {"@log2", {I(8)}, F(3.0)},
        {"@exp2", {I(10)}, F(1024.0)},
        {"@erf", {I(0)}, F(0.0)},
        {"@sin", {str("x")}, Value(), 1},
    });
    EXPECT_EQ(errors()[0], "Bad argument 1 type in function @sin (got Tab)");
}

TEST_F(BasicNumericTest, RoundingGivesIntsAndNeverLeavesTheirRange) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. In a tab each element picks its
    // own kind, so 0.4 becomes the Int 0 while infinity stays a Float.
    check({
        {"@round", {F(2.5)}, I(3)},
        {"@round", {F(-2.5)}, I(-3)},
        {"@floor", {F(-0.5)}, I(-1)},
        {"@ceil", {F(0.2)}, I(1)},
        {"@round", {I(7)}, I(7)},
        // Beyond 32 bits the value stays exact.
        {"@floor", {F(5e9 + 0.5)}, I(5000000000L)},
        // No Int holds these: the rounded Float is kept.
        {"@round", {F(1e30)}, F(1e30)},
        {"@ceil", {F(-inf)}, F(-inf)},
        {"@floor", {F(nan)}, F(nan)},
        {"@round", {make_tab({F(0.4), F(inf)})}, make_tab({I(0), F(inf)})},
    });
}

TEST_F(BasicNumericTest, TwoArgumentFunctions) {
    // @remainder takes the nearest quotient: 7/4 is 1.75, rounded to 2, and 7 - 8 is -1, where @%
    // gives 3. These functions do not map over tabs.
    check({
        {"@pow", {I(2), I(10)}, F(1024.0)},
        {"@atan2", {I(1), I(1)}, F(std::atan2(1.0, 1.0))},
        {"@remainder", {I(7), I(4)}, F(-1.0)},
        {"@hypot", {I(3), I(4)}, F(5.0)},
        {"@pow", {make_tab({I(1)}), I(2)}, Value(), 1},
        {"@pow", {I(1), str("2")}, Value(), 1},
    });
    EXPECT_EQ(errors()[0], "Bad argument 1 type in function @pow (got Tab)");
    EXPECT_EQ(errors()[1], "Bad argument 2 type in function @pow (got String)");
}

TEST_F(BasicNumericTest, IeeeTests) {
    const double inf = std::numeric_limits<double>::infinity();
    Value nan = call("@nan", {});
    ASSERT_TRUE(nan->is<FloatValue>());
    // An Int is a valid argument that answers false, not an error. Infinity of either sign counts,
    // and a NaN is not infinite.
    check({
        {"@is_nan", {nan}, B(true)},
        {"@is_nan", {I(1)}, B(false)},
        {"@is_inf", {F(-inf)}, B(true)},
        {"@is_inf", {I(1)}, B(false)},
        {"@is_inf", {nan}, B(false)},
        {"@nan", {I(1)}, Value(), 1},
    });
}

} // namespace
