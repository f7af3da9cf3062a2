// Operators on values across kinds, with their reports.
#include "Exp/Expressions/ExprTestSupport.h"

#include "Exp/Libraries/Function_map.h"
#include "Exp/Libraries/Function_tab.h"
#include "Exp/Values/ValueOperators.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>

using namespace et;
using host_console::Capture;

namespace {

// The value is computed by a function rather than stored, so that evaluation happens inside run,
// once its Capture is open; a ready-made Value would have sent its reports before anything was
// listening. The expected text starts with the kind, which is what tells "Float 2.0" from "Int 2".
struct Case {
    const char* what;
    std::function<Value()> compute;
    std::string expected; // kind and exact text
    std::vector<std::string> errors;
    // Empty by default, so a row that expects no warning can stop after its errors. run compares
    // the list all the same, and an unexpected warning fails the row.
    std::vector<std::string> warnings = {};
};

// The left operand receives the call, so swapping the arguments can change the outcome: true + 1
// gives an Int, while 1 + true is refused.
Value binary(Value l, e_binop op, Value r) {
    return l->execute(op, r);
}

Value unary(e_monop op, Value v) {
    return v->execute(op);
}

const double nan_value = std::nan("");

// Kept at namespace scope because the rows take its address inside lambdas that capture nothing,
// and such a lambda can name a static object but not a local one.
TestFunction user_fct("$f", true);

void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new Capture for each row keeps the reports of one row out of the lists of the next.
        Capture capture;
        // Starts as Undef. If compute throws, EXPECT_NO_THROW notes the failure and goes on, so
        // the checks below still run, on this default value.
        Value result;
        EXPECT_NO_THROW(result = c.compute());
        EXPECT_EQ(described(result), c.expected);
        // The whole list is compared in order, so a missing, extra or reordered report fails just
        // as a wrong text does.
        EXPECT_EQ(errors(capture), c.errors);
        EXPECT_EQ(warnings(capture), c.warnings);
        EXPECT_EQ(internal_errors(capture), 0u);
    }
}

} // namespace

// Dividing two Ints gives a Float even when the result is whole (6 / 3 is 2.0), while modulo stays
// Int and takes the sign of the dividend (-7 % 2 is -1). A zero divisor of either sign is reported
// and gives NaN, but a NaN divisor is no zero and passes silently. Modulo by zero depends on the
// kind: Int reports and gives 0, Float gives NaN without a report.
TEST(ValueOperators, ArithmeticBetweenNumbers) {
    run({
        {"7 / 2", [] { return binary(IntValue(7), BINOP_DIV, IntValue(2)); }, "Float 3.5", {}},
        {"6 / 3", [] { return binary(IntValue(6), BINOP_DIV, IntValue(3)); }, "Float 2.0", {}},
        {"7 % 2", [] { return binary(IntValue(7), BINOP_MOD, IntValue(2)); }, "Int 1", {}},
        {"-7 % 2", [] { return binary(IntValue(-7), BINOP_MOD, IntValue(2)); }, "Int -1", {}},
        {"7.5 % 2",
         [] { return binary(FloatValue(7.5), BINOP_MOD, IntValue(2)); },
         "Float 1.5",
         {}},
        {"2 * 2.5",
         [] { return binary(IntValue(2), BINOP_MULT, FloatValue(2.5)); },
         "Float 5.0",
         {}},
        {"3 - 5", [] { return binary(IntValue(3), BINOP_MINUS, IntValue(5)); }, "Int -2", {}},
        {"1 / 0",
         [] { return binary(IntValue(1), BINOP_DIV, IntValue(0)); },
         "Float @nan()",
         {"Division by zero"}},
        {"1.0 / -0.0",
         [] { return binary(FloatValue(1), BINOP_DIV, FloatValue(-0.0)); },
         "Float @nan()",
         {"Division by zero"}},
        {"1 / NaN divides",
         [] { return binary(IntValue(1), BINOP_DIV, FloatValue(nan_value)); },
         "Float @nan()",
         {}},
        {"1 % 0",
         [] { return binary(IntValue(1), BINOP_MOD, IntValue(0)); },
         "Int 0",
         {"Division by zero in modulo"}},
        {"1.0 % 0.0",
         [] { return binary(FloatValue(1), BINOP_MOD, FloatValue(0)); },
         "Float @nan()",
         {}},
    });
}

// Wrapping is the defined result of Int arithmetic; the sanitizers must stay silent.
TEST(ValueOperators, IntegerOverflowWraps) {
    // The lambdas below copy these two by value. The expected texts assume a 64-bit long: max * 2
    // is 2^64 - 2, which wraps to -2.
    const long max = LONG_MAX, min = LONG_MIN;
    run({
        {"max + 1",
         [=] { return binary(IntValue(max), BINOP_PLUS, IntValue(1)); },
         "Int -9223372036854775808",
         {}},
        {"min - 1",
         [=] { return binary(IntValue(min), BINOP_MINUS, IntValue(1)); },
         "Int 9223372036854775807",
         {}},
        {"min * -1",
         [=] { return binary(IntValue(min), BINOP_MULT, IntValue(-1)); },
         "Int -9223372036854775808",
         {}},
        {"max * 2", [=] { return binary(IntValue(max), BINOP_MULT, IntValue(2)); }, "Int -2", {}},
        {"min % -1", [=] { return binary(IntValue(min), BINOP_MOD, IntValue(-1)); }, "Int 0", {}},
        {"-min", [=] { return unary(UNOP_MINUS, IntValue(min)); }, "Int -9223372036854775808", {}},
    });
    // Called directly because dividing two Int values through execute gives a Float, as 7 / 2 does
    // above. The true quotient, 2^63, does not fit a long and wraps back to LONG_MIN; a plain C++
    // division would be undefined here.
    EXPECT_EQ(execute_iop(BINOP_DIV, LONG_MIN, -1), LONG_MIN);
    // Integer division drops the fraction towards zero: -3.5 becomes -3, not -4.
    EXPECT_EQ(execute_iop(BINOP_DIV, -7, 2), -3);
}

// The Bool has to be on the left. With an Int the sum stays within 0 and 1, so true + 1 is 1 and
// not 2, while with a Float true counts as 1.0 and 2.5 becomes 3.5. Minus with an Int reports an
// error but still returns Int 0, whereas a pair of refused kinds returns Undef and adds two
// warnings that show the arguments.
TEST(ValueOperators, BooleansCombineWithNumbersOnly) {
    run({
        {"true + 1", [] { return binary(BoolValue(true), BINOP_PLUS, IntValue(1)); }, "Int 1", {}},
        {"true * 0", [] { return binary(BoolValue(true), BINOP_MULT, IntValue(0)); }, "Int 0", {}},
        {"false + 0",
         [] { return binary(BoolValue(false), BINOP_PLUS, IntValue(0)); },
         "Int 0",
         {}},
        {"true - 1",
         [] { return binary(BoolValue(true), BINOP_MINUS, IntValue(1)); },
         "Int 0",
         {"Bad operation between booleans '-'"}},
        {"true + 2.5",
         [] { return binary(BoolValue(true), BINOP_PLUS, FloatValue(2.5)); },
         "Float 3.5",
         {}},
        {"true + true",
         [] { return binary(BoolValue(true), BINOP_PLUS, BoolValue(true)); },
         "Undef <undef>",
         {"Bad type in binop '+': Bool and Bool"},
         {"    argument 1: true", "    argument 2: true"}},
        {"1 + true",
         [] { return binary(IntValue(1), BINOP_PLUS, BoolValue(true)); },
         "Undef <undef>",
         {"Bad type in binop '+': Int and Bool"},
         {"    argument 1: 1", "    argument 2: true"}},
        {"1.5 * false",
         [] { return binary(FloatValue(1.5), BINOP_MULT, BoolValue(false)); },
         "Undef <undef>",
         {"Bad type in binop '*': Float and Bool"},
         {"    argument 1: 1.5", "    argument 2: false"}},
    });
}

// With plus, a String on one side takes the other operand's text, without quotes, even that of
// Undef or a Tab. A Symb on the left also joins with an Int but refuses Undef, and a function
// joins with a String but not with an Int. Two forms of refusal appear: "Bad type in binop" comes
// with two warnings listing the arguments, "Error (binary op)" comes alone and names just the
// kinds.
TEST(ValueOperators, TextsConcatenate) {
    run({
        {"1 + s", [] { return binary(IntValue(1), BINOP_PLUS, str("ab")); }, "String \"1ab\"", {}},
        {"1.5 + s",
         [] { return binary(FloatValue(1.5), BINOP_PLUS, str("x")); },
         "String \"1.5x\"",
         {}},
        {"true + s",
         [] { return binary(BoolValue(true), BINOP_PLUS, str("!")); },
         "String \"true!\"",
         {}},
        {"s + undef",
         [] { return binary(str("ab"), BINOP_PLUS, Value()); },
         "String \"ab<undef>\"",
         {}},
        {"s + tab",
         [] { return binary(str("t="), BINOP_PLUS, make_tab({IntValue(1)})); },
         "String \"t=TAB[1]\"",
         {}},
        {"s - 1",
         [] { return binary(str("ab"), BINOP_MINUS, IntValue(1)); },
         "Undef <undef>",
         {"Bad type in binop '-': String and Int"},
         {"    argument 1: ab", "    argument 2: 1"}},
        {"abc + 1",
         [] { return binary(symb("abc"), BINOP_PLUS, IntValue(1)); },
         "String \"abc1\"",
         {}},
        {"abc + undef",
         [] { return binary(symb("abc"), BINOP_PLUS, Value()); },
         "Undef <undef>",
         {"Error (binary op): 'Symb + Undef'"}},
        {"abc * 2",
         [] { return binary(symb("abc"), BINOP_MULT, IntValue(2)); },
         "Undef <undef>",
         {"Error (binary op): 'Symb * Int'"}},
        {"$f + s",
         [] { return binary(FctValue(&user_fct), BINOP_PLUS, str("!")); },
         "String \"$f!\"",
         {}},
        {"$f + 1",
         [] { return binary(FctValue(&user_fct), BINOP_PLUS, IntValue(1)); },
         "Undef <undef>",
         {"Error (binary op): 'Fct + Int'"}},
        {"nim + 1",
         [] { return binary(nim(1), BINOP_PLUS, IntValue(1)); },
         "Undef <undef>",
         {"Error (binary op): 'Nim + Int'"}},
        {"undef + 1",
         [] { return binary(Value(), BINOP_PLUS, IntValue(1)); },
         "Undef <undef>",
         {"Bad type in binop '+': Undef and Int"},
         {"    argument 1: <undef>", "    argument 2: 1"}},
    });
}

// Minus on a Bool is logical negation. Not follows the truth of the operand: Undef, 0 and the
// empty string count as false, so their negation is true, whereas NaN counts as true because it
// differs from zero. A process counts as true even when its proc_t is empty, and an Exe counts as
// false even with a number such as 12. Negating 0.0 must give -0.0, which subtracting from zero
// would not.
TEST(ValueOperators, UnaryOperators) {
    run({
        {"-true", [] { return unary(UNOP_MINUS, BoolValue(true)); }, "Bool false", {}},
        {"-s",
         [] { return unary(UNOP_MINUS, str("s")); },
         "Undef <undef>",
         {"Error (unary op): '-' called on String"}},
        {"-abc",
         [] { return unary(UNOP_MINUS, symb("abc")); },
         "Undef <undef>",
         {"Error (unary op): '-' called on Symb"}},
        {"!undef", [] { return unary(UNOP_NOT, Value()); }, "Bool true", {}},
        {"-undef",
         [] { return unary(UNOP_MINUS, Value()); },
         "Undef <undef>",
         {"Bad operation - on <undef>"}},
        {"-(0.0)", [] { return unary(UNOP_MINUS, FloatValue(0.0)); }, "Float -0.0", {}},
        {"-2.5", [] { return unary(UNOP_MINUS, FloatValue(2.5)); }, "Float -2.5", {}},
        {"!NaN", [] { return unary(UNOP_NOT, FloatValue(nan_value)); }, "Bool false", {}},
        {"!0", [] { return unary(UNOP_NOT, IntValue(0)); }, "Bool true", {}},
        {"!empty string", [] { return unary(UNOP_NOT, str("")); }, "Bool true", {}},
        {"!proc", [] { return unary(UNOP_NOT, ProcValue(proc_t{})); }, "Bool false", {}},
        {"!exe", [] { return unary(UNOP_NOT, ExeValue(12)); }, "Bool true", {}},
    });
}

// Tabs and maps distribute the operator over their elements, at every depth, the number
// staying on the side it was written.
TEST(ValueOperators, ElementWiseOverTabsAndMaps) {
    run({
        {"2 * [1, 2]",
         [] {
             return binary(IntValue(2), BINOP_MULT, make_tab({IntValue(1), IntValue(2)}));
         },
         "Tab TAB[2, 4]",
         {}},
        {"10 - [1, 2]",
         [] {
             // Minus shows the side of the number, which the product above cannot: 10 - 1 and 10 -
             // 2 give 9 and 8, while the swapped order would give -9 and -8.
             return binary(IntValue(10), BINOP_MINUS, make_tab({IntValue(1), IntValue(2)}));
         },
         "Tab TAB[9, 8]",
         {}},
        {"[1, 2, 3] + [10, 20]",
         [] {
             // Two tabs are paired by position up to the shorter length: 1 + 10 and 2 + 20 are
             // kept, and the 3 has no partner and is dropped. Nothing is reported about the
             // difference in length.
             return binary(make_tab({IntValue(1), IntValue(2), IntValue(3)}), BINOP_PLUS,
                           make_tab({IntValue(10), IntValue(20)}));
         },
         "Tab TAB[11, 22]",
         {}},
        {"[] + [1]",
         [] { return binary(make_tab({}), BINOP_PLUS, make_tab({IntValue(1)})); },
         "Tab TAB[]",
         {}},
        {"[1, 2] + 1",
         [] {
             return binary(make_tab({IntValue(1), IntValue(2)}), BINOP_PLUS, IntValue(1));
         },
         "Tab TAB[2, 3]",
         {}},
        {"2.0 * [1, [2, 3]]",
         [] {
             // The Float operand reaches the inner tab too, and turns each Int it meets into a
             // Float: 2.0 * 3 is 6.0 at the second depth.
             return binary(FloatValue(2), BINOP_MULT,
                           make_tab({IntValue(1), make_tab({IntValue(2), IntValue(3)})}));
         },
         "Tab TAB[2.0, TAB[4.0, 6.0]]",
         {}},
        {"-[1, [2]]",
         [] {
             return unary(UNOP_MINUS, make_tab({IntValue(1), make_tab({IntValue(2)})}));
         },
         "Tab TAB[-1, TAB[-2]]",
         {}},
        {"[undef, 1] + 1",
         [] {
             // A failing element does not stop the others. Its slot holds Undef and its reports
             // come out once, while the next slot still gets 1 + 1 = 2, so the result keeps the
             // length of the operand.
             return binary(make_tab({Value(), IntValue(1)}), BINOP_PLUS, IntValue(1));
         },
         "Tab TAB[<undef>, 2]",
         {"Bad type in binop '+': Undef and Int"},
         {"    argument 1: <undef>", "    argument 2: 1"}},
        {"{1: 10, 2: 20} - {2: 5, 3: 1}",
         [] {
             // Two maps are joined on their common keys. Key 2 is in both and gives 20 - 5 = 15;
             // keys 1 and 3 are each in one map and disappear without a report.
             return binary(make_map({{IntValue(1), IntValue(10)}, {IntValue(2), IntValue(20)}}),
                           BINOP_MINUS,
                           make_map({{IntValue(2), IntValue(5)}, {IntValue(3), IntValue(1)}}));
         },
         "Map MAP{ (2, 15) }",
         {}},
        {"{1: 10, 2: 20} - 1",
         [] {
             return binary(make_map({{IntValue(1), IntValue(10)}, {IntValue(2), IntValue(20)}}),
                           BINOP_MINUS, IntValue(1));
         },
         "Map MAP{ (1, 9), (2, 19) }",
         {}},
        {"100 - {1: 10, 2: 20}",
         [] {
             // The operator touches the values and leaves the keys alone: 100 - 10 stays under key
             // 1 and 100 - 20 under key 2.
             return binary(IntValue(100), BINOP_MINUS,
                           make_map({{IntValue(1), IntValue(10)}, {IntValue(2), IntValue(20)}}));
         },
         "Map MAP{ (1, 90), (2, 80) }",
         {}},
        {"-{1: 2, 2: 3.5}",
         [] {
             // Each value is negated in its own kind, so one map can hold Int -2 beside Float
             // -3.5.
             return unary(UNOP_MINUS,
                          make_map({{IntValue(1), IntValue(2)}, {IntValue(2), FloatValue(3.5)}}));
         },
         "Map MAP{ (1, -2), (2, -3.5) }",
         {}},
        {"1 + {1: s}",
         [] {
             // The element rule is that of the plain operator, so a String inside the map makes
             // plus a concatenation: 1 + "s" is "1s".
             return binary(IntValue(1), BINOP_PLUS, make_map({{IntValue(1), str("s")}}));
         },
         "Map MAP{ (1, \"1s\") }",
         {}},
        {"true + [1]",
         [] { return binary(BoolValue(true), BINOP_PLUS, make_tab({IntValue(1)})); },
         "Undef <undef>",
         {"Bad type in binop '+': Bool and Tab"},
         {"    argument 1: true", "    argument 2: TAB[1]"}},
    });
}

TEST(ValueOperators, OperandsAreNeverChanged) {
    // Nested on purpose: a copy of the outer tab alone would share the inner one, and negating
    // that in place would show up in t.
    Value t = make_tab({IntValue(1), make_tab({IntValue(2)})});
    Value m = make_map({{IntValue(1), IntValue(2)}});
    Value r1 = t->execute(UNOP_MINUS);
    Value r2 = IntValue(3).execute(BINOP_PLUS, t);
    // The same map is both operands, which would expose a result written into either of them: r3
    // must hold 2 * 2 = 4 while m still shows 2.
    Value r3 = m->execute(BINOP_MULT, m);
    EXPECT_EQ(show(t), "TAB[1, TAB[2]]");
    EXPECT_EQ(show(m), "MAP{ (1, 2) }");
    EXPECT_EQ(show(r3), "MAP{ (1, 4) }");
}

// These operators treat NaN as floating-point comparison does: equal to nothing, itself included,
// and neither below nor above a number. value_compare differs, since it returns 0 for NaN against
// a number, so a relational operator cannot simply take the sign of value_compare when NaN is
// involved.
TEST(ValueOperators, RelationalOperatorsFollowTheOrderOfValues) {
    struct Rel {
        Value l;
        e_binop op;
        Value r;
        bool expected;
    };
    const double nan = nan_value;
    const std::vector<Rel> cases = {
        {IntValue(1), BINOP_EQ, FloatValue(1.0), true},
        {IntValue(2), BINOP_LT, FloatValue(2.5), true},
        {IntValue(3), BINOP_GE, IntValue(3), true},
        {IntValue(-1), BINOP_GT, IntValue(0), false},
        {FloatValue(nan), BINOP_EQ, FloatValue(nan), false},
        {FloatValue(nan), BINOP_NE, FloatValue(nan), true},
        {FloatValue(nan), BINOP_LT, IntValue(1), false},
        {FloatValue(nan), BINOP_GE, IntValue(1), false},
        {str("a"), BINOP_LT, str("b"), true},
        {str("b"), BINOP_LE, str("a"), false},
        {str("a"), BINOP_EQ, symb("a"), true},
        // Kinds in their fixed order: Int before String.
        {IntValue(1), BINOP_LT, str("a"), true},
        {str("a"), BINOP_GT, IntValue(1), true},
        {Value(), BINOP_LT, BoolValue(true), true},
        {make_tab({IntValue(1), IntValue(2)}), BINOP_EQ, make_tab({IntValue(1), IntValue(2)}),
         true},
        {make_tab({IntValue(1)}), BINOP_LT, make_tab({IntValue(1), IntValue(0)}), true},
        {BoolValue(true), BINOP_LT, BoolValue(false), true},
    };
    for (const Rel& c : cases) {
        // The rows have no names, so the trace is built from the operands and the operator.
        SCOPED_TRACE(show(c.l) + " " + binop_to_string(c.op) + " " + show(c.r));
        Value v = execute_rel(c.op, c.l, c.r);
        // Fatal, because get_bool below is meant for a Bool; a result of another kind ends the
        // test at this row.
        ASSERT_TRUE(v->is<BoolValue>());
        EXPECT_EQ(v->get_bool(), c.expected);
    }
}

// Each function has its own fallback for an operator it does not know: execute_iop gives 0,
// execute_dop gives NaN, and the two relational functions give Undef.
TEST(ValueOperators, OperatorsOutsideTheirTablesAreInternalErrors) {
    Capture capture;
    EXPECT_EQ(execute_iop(BINOP_LT, 1, 2), 0);
    EXPECT_TRUE(std::isnan(execute_dop(BINOP_AND, 1, 2)));
    EXPECT_TRUE(execute_rel(BINOP_PLUS, str("a"), str("b"))->is<UndefValue>());
    EXPECT_TRUE(execute_rel_numeric(BINOP_OR, FloatValue(1), IntValue(2))->is<UndefValue>());
    EXPECT_TRUE(execute_rel_numeric(BINOP_OR, IntValue(1), IntValue(2))->is<UndefValue>());
    // One internal error for each of the five calls above. The ordinary errors checked next number
    // three, because execute_iop and execute_dop leave none.
    EXPECT_EQ(internal_errors(capture), 5u);
    EXPECT_EQ(errors(capture),
              (std::vector<std::string>{"<undefined relop>", "<undefined relop(num, num)>",
                                        "<undefined relop(int, int)>"}));
}

TEST(ValueOperators, IndexingATab) {
    Value t = make_tab({IntValue(10), IntValue(20), IntValue(30)});
    Capture capture;
    EXPECT_EQ(show(tab_apply_index(t->as<TabValue>()->val, IntValue(0))), "10");
    // A Float index loses its fraction: 2.9 becomes 2, the last valid position, and is not rounded
    // up to 3.
    EXPECT_EQ(show(tab_apply_index(t->as<TabValue>()->val, FloatValue(2.9))), "30");
    // A String is not read as a number. It gives Undef without a report, and the check for no
    // errors must stay ahead of the out-of-bound calls, which do report.
    EXPECT_TRUE(tab_apply_index(t->as<TabValue>()->val, str("1"))->is<UndefValue>());
    EXPECT_TRUE(errors(capture).empty());
    // The size itself is the first index out of bound; valid ones run from 0 to 2. The next call
    // shows that -1 does not count from the end.
    EXPECT_TRUE(tab_apply_index(t->as<TabValue>()->val, IntValue(3))->is<UndefValue>());
    EXPECT_TRUE(tab_apply_index(t->as<TabValue>()->val, IntValue(-1))->is<UndefValue>());
    // A NaN or huge Float converts to the smallest 32-bit integer: out of bound, defined.
    EXPECT_TRUE(tab_apply_index(t->as<TabValue>()->val, FloatValue(1e300))->is<UndefValue>());
    EXPECT_EQ(errors(capture), (std::vector<std::string>{
                                   "Tab index out of bound (index=3, size=3)",
                                   "Tab index out of bound (index=-1, size=3)",
                                   "Tab index out of bound (index=-2147483648, size=3)",
                               }));
}
