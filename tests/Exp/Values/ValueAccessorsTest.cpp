// Accessors of the kinds and their failures.
#include "Exp/Values/ValueTestSupport.h"

#include "Base/Error.h"
#include "Exp/Compilation/TypEnv.h"
#include "Platform/Max/ext_console.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace vt;
using host_console::Capture;
using host_console::LineKind;

namespace {

// Checks what values answer when read as a truth value, number, function or text, both where their
// kind supports the reading and where it does not. A failed reading is reported on the console,
// which the tests read back through a Capture, and still returns a fallback: 0, NaN, a null
// function or the printed form. Kinds are mostly covered by tables of cases. The last test drives
// placeholders without payload through the accessors, printing, copying and comparison.
const double inf = std::numeric_limits<double>::infinity();
const double nan_ = std::numeric_limits<double>::quiet_NaN();

// Compares bits because a NaN is unequal even to itself, and the payload is what tells this NaN
// from others.
bool is_nan_666(double x) {
    double ref = std::nan("666");
    return std::isnan(x) && std::memcmp(&x, &ref, sizeof x) == 0;
}

} // namespace

TEST(ValueAccessors, TruthValues) {
    // The function values in the table keep the addresses of these two objects, so both are
    // declared before it and outlive it.
    TestFunction builtin("@sin", false);
    TestFunction user("$f", true);
    // Numbers are false only when equal to zero, so -0.0 is false and NaN true. Containers are
    // false when empty. Among functions the flag given above decides: the built-in one is false,
    // the score function true. A missing payload reads as false, except for Proc and Paf, which
    // are true even without one.
    struct Case {
        const char* what;
        Value v;
        bool truth;
    } cases[] = {
        {"undef", Value(), false},
        {"true", BoolValue(true), true},
        {"false", BoolValue(false), false},
        {"int 0", IntValue(0), false},
        {"int -1", IntValue(-1), true},
        {"float 0", FloatValue(0.0), false},
        {"float -0", FloatValue(-0.0), false},
        {"float nan", FloatValue(nan_), true},
        {"float 0.5", FloatValue(0.5), true},
        {"empty string", str(""), false},
        {"string", str("x"), true},
        {"string without string", StringValue::default_value, false},
        {"symbol", symb("s"), true},
        {"symbol without name", SymbValue::default_value, false},
        {"built-in function", FctValue(&builtin), false},
        {"score function", FctValue(&user), true},
        {"function without function", FctValue::default_value, false},
        {"proc", ProcValue(proc_t{nullptr, unique_id("::p")}), true},
        {"proc without proc", ProcValue::default_value, true},
        {"exe of no running instance", ExeValue(12), false},
        {"empty map", make_map({}), false},
        {"map", make_map({{IntValue(1), IntValue(1)}}), true},
        {"map without map", MapValue::default_value, false},
        {"empty tab", make_tab({}), false},
        {"tab", make_tab({IntValue(0)}), true},
        {"tab without vector", TabValue::default_value, false},
        {"nim without dimension", nim(0), false},
        {"nim", nim(1), true},
        {"nim without map", NimValue::default_value, false},
        {"paf", PafValue(std::make_shared<PartiallyAppliedFunction>(&builtin)), true},
        {"paf without paf", PafValue::default_value, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.v->get_bool(), c.truth) << c.what;
}

// The fraction is cut towards zero before the range matters, so 2147483647.99 still gives
// 2147483647 and -2147483648.99 gives -2147483648. Anything outside 32 bits, infinities and NaN
// give -2147483648, so a caller cannot tell these cases from a true -2147483648.
TEST(ValueAccessors, FloatToIntTruncatesTo32Bits) {
    struct Case {
        double x;
        long expected;
    } cases[] = {
        {3.99, 3},
        {-3.99, -3},
        {0.0, 0},
        {-0.0, 0},
        {1e10, -2147483648L},
        {-1e10, -2147483648L},
        {2147483647.0, 2147483647L},
        {2147483647.99, 2147483647L},
        {2147483648.0, -2147483648L},
        {-2147483648.0, -2147483648L},
        {-2147483648.99, -2147483648L},
        {-2147483649.0, -2147483648L},
        {nan_, -2147483648L},
        {inf, -2147483648L},
        {-inf, -2147483648L},
        {std::numeric_limits<double>::max(), -2147483648L},
        {std::numeric_limits<double>::denorm_min(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FloatValue(c.x).get_int(), c.expected) << c.x;
}

TEST(ValueAccessors, Numbers) {
    // An Int keeps its full 64 bits; the narrowing to 32 bits applies to Floats only.
    EXPECT_EQ(IntValue(9223372036854775807L).get_int(), 9223372036854775807L);
    EXPECT_EQ(IntValue(-5).get_double(), -5.0);
    EXPECT_EQ(FloatValue(2.5).get_double(), 2.5);
    EXPECT_TRUE(IntValue(1).is_int());
    EXPECT_TRUE(FloatValue(1).is_double());
    EXPECT_TRUE(IntValue(1).is_numeric());
    EXPECT_TRUE(FloatValue(1).is_numeric());
    EXPECT_FALSE(str("1").is_numeric());
    EXPECT_TRUE(Value(IntValue(1)).is_numeric());
}

TEST(ValueAccessors, ReadingAStringAsADoubleReports) {
    reset_global_error_counter();
    Capture capture;
    double d = str("x")->get_double();
    // The fallback is one particular NaN, recognisable by its payload, so it can be told from a
    // NaN that was computed.
    EXPECT_TRUE(is_nan_666(d));
    auto errors = capture.texts(LineKind::error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              "Internal error: Bad type: expect a double and get a String (in get_error)");
    EXPECT_EQ(get_global_error_counter(), 1);
}

TEST(ValueAccessors, ReadingAnUndefAlsoAsksAboutForget) {
    reset_global_error_counter();
    Capture capture;
    // An undef fails like any other wrong kind but adds a second message, so tests that count
    // errors must expect two lines for each failed reading of it.
    double d = Value()->get_double();
    EXPECT_TRUE(std::isnan(d));
    auto errors = capture.texts(LineKind::error);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0],
              "Internal error: Bad type: expect a double and get a Undef (in get_error)");
    EXPECT_EQ(errors[1], "Did you forget a 'forget'?");
}

TEST(ValueAccessors, FailuresAnswerTheirFallbacks) {
    Capture capture;
    struct Case {
        Value v;
        const char* printed;
    } cases[] = {
        {Value(), "<undef>"},      {BoolValue(true), "true"},
        {ExeValue(4), "`4"},       {make_tab({IntValue(1)}), "TAB[1]"},
        {make_map({}), "MAP{  }"}, {ProcValue::default_value, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed);
        // The Capture serves the whole table, so it is emptied before each case to keep the counts
        // separate.
        capture.clear();
        // The int is read first on purpose: errors[0] below must be the report of this call.
        EXPECT_EQ(c.v->get_int(), 0);
        EXPECT_TRUE(std::isnan(c.v->get_double()));
        EXPECT_EQ(c.v->get_fct(), nullptr);
        EXPECT_EQ(c.v->get_ustring(), c.printed);
        EXPECT_EQ(c.v->get_string(), c.printed);
        auto errors = capture.texts(LineKind::error);
        bool undef = c.v->is<UndefValue>();
        // Five readings give four reports because get_string falls back to the printed form
        // silently. An undef doubles them to eight with its question about forget, which is then
        // also the last message.
        EXPECT_EQ(errors.size(), undef ? 8u : 4u);
        EXPECT_NE(errors[0].find("expect a int and get a"), std::string::npos);
        EXPECT_NE(errors.back().find(undef ? "forget" : "expect a string"), std::string::npos);
    }
}

TEST(ValueAccessors, TextsAndFunctions) {
    Capture capture;
    Value s = str("a\"b");
    // The text comes back as stored, without surrounding quotes and with the inner quote
    // unescaped.
    EXPECT_EQ(s->get_ustring(), "a\"b");
    // Equal addresses show that text() refers to the stored string and makes no copy.
    EXPECT_EQ(&s->as<StringValue>()->text(), s->as<StringValue>()->val.get());
    EXPECT_EQ(s->get_string(), "a\"b");
    Value y = symb("sym_text");
    EXPECT_EQ(y->get_ustring(), "sym_text");
    EXPECT_EQ(y->get_string(), "sym_text");
    EXPECT_EQ(IntValue(12).get_string(), "12");
    EXPECT_EQ(FloatValue(3).get_string(), "3.0");

    TestFunction f("$f", true);
    EXPECT_EQ(FctValue(&f).get_fct(), &f);
    auto paf = std::make_shared<PartiallyAppliedFunction>(&f);
    // A Paf answers with the partial application itself, not with the function it wraps.
    EXPECT_EQ(PafValue(paf).get_fct(), paf.get());
    EXPECT_TRUE(capture.texts(LineKind::error).empty());
}

TEST(ValueAccessors, AFailedGetUstringOwnsItsPrintedForm) {
    Capture capture;
    const std::string a = IntValue(1).get_ustring();
    const std::string b = IntValue(2).get_ustring();
    EXPECT_EQ(a, "1");
    EXPECT_EQ(b, "2");
    // Both results are alive in one expression, so a single buffer shared by failed calls would
    // make them equal.
    EXPECT_NE(IntValue(1).get_ustring(), IntValue(2).get_ustring());
    EXPECT_EQ(FloatValue(1.5).get_ustring(), "1.5");
    EXPECT_EQ(a, "1");
}

// Operations on a placeholder without payload are not defined: they must not
// fail unsafely.
TEST(ValueAccessors, PlaceholdersWithoutPayloadDoNotCrash) {
    // Several of the calls below report errors, and the Capture takes them. Their number and
    // wording are not checked, only that each call returns.
    Capture capture;
    // The list holds pointers to the static placeholders, so each keeps its real kind when a Value
    // is built from it in the loop.
    const TaggedValue* placeholders[] = {&StringValue::default_value, &MapValue::default_value,
                                         &TabValue::default_value,    &NimValue::default_value,
                                         &PafValue::default_value,    &SymbValue::default_value,
                                         &FctValue::default_value,    &ProcValue::default_value};
    TypEnv env;
    for (const TaggedValue* p : placeholders) {
        SCOPED_TRACE(p->kindname());
        Value v(*p);
        (void)v->get_bool();
        (void)v->get_int();
        (void)v->get_double();
        (void)v->get_fct();
        (void)v->get_ustring();
        (void)v->get_string();
        (void)v->valid_pointer();
        (void)show(v);
        (void)json(v);
        std::ostringstream os;
        (void)v->compil(os, env, Tabulation(), 0);
        Value d = v->deep_copy();
        // The inner loop also compares the placeholder with its own kind, so both sides lack a
        // payload. The comparisons after it set it against values that have one, and the map comes
        // first to put the placeholder on the right.
        for (const TaggedValue* q : placeholders)
            (void)value_compare(v, *q);
        (void)value_compare(v, make_tab({IntValue(1)}));
        (void)value_compare(make_map({{IntValue(1), IntValue(1)}}), v);
        (void)value_compare(v, nim(1));
        (void)value_compare(v, str("abc"));
        // Copy, move and the destruction of all handles at the end of the round must also cope
        // with the absent payload.
        Value copy = v;
        Value moved = std::move(copy);
    }
}
