// Map literals: their breakpoints, their evaluation into numbers and the maps built from
// them.
#include "Exp/Expressions/ExprTestSupport.h"

#include "Exp/Expressions/Literals.h"
#include "Exp/Maps/NewInterpolatedMap.h"
#include "Exp/Maps/NimList.h"
#include "Exp/Maps/RealNimList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace et;
using host_console::Capture;

namespace {

using Tree = std::unique_ptr<Expression>;

const yy::location where = at_line(3, 1, 30);

Expression* name(const char* text) {
    return pstring_value(text);
}

// Builds a tab expression of floats, even for whole numbers.
Expression* numbers(std::initializer_list<double> xs) {
    auto elements = std::make_shared<data_tab_t>();
    for (double x : xs)
        elements->push_back(FloatValue(x));
    return new TabValue(elements);
}

Expression* names(std::initializer_list<const char*> texts) {
    auto elements = std::make_shared<data_tab_t>();
    for (const char* t : texts)
        elements->push_back(string_value(t));
    return new TabValue(elements);
}

// A breakpoint reaching `end` after the duration `d`, in a literal with initial values.
NimPoint* to(Expression* d, Expression* end, Expression* type = nullptr) {
    // The null third argument is the starting value, absent because the step continues from the
    // one before. The default type is built anew at each call, as every breakpoint needs an
    // expression of its own.
    return new NimPoint(d, true, nullptr, end, type ? type : name("linear"));
}

// The false flag makes the first argument an absolute date instead of a duration.
NimPoint* at_date(long date, long end) {
    return new NimPoint(lit(date), false, nullptr, lit(end), name("linear"));
}

// Records the order in which the parts of a literal are evaluated.
struct Recorder : NonConstantExpression {
    // Takes a one-letter tag, the value to answer and the log shared by the recorders of a test.
    Recorder(char n, Value v, std::shared_ptr<std::string> l)
        : NonConstantExpression(noloc), tag(n), value(std::move(v)), log(std::move(l)) {}
    // The copy shares the log through its pointer, so evaluating a clone is still recorded.
    Recorder* clone() const override { return new Recorder(*this); }
    Value eval() const override {
        *log += tag;
        return value;
    }
    // Answers a fixed value, so there are no variables to bind.
    void set_env(Environment*, const std::list<std::string>&, int) override {}
    std::ostream& show(std::ostream& os, int) const override { return os << tag; }
    const _etag_t* etag() const override {
        // Static, so that the tag is registered once however many recorders exist.
        static const _etag_t* t = register_etag(ETAG_DateVar, "MapLiteralRecorder");
        return t;
    }
    long compare_with(const Expression*) const override { return 0; }
    char tag;
    Value value;
    std::shared_ptr<std::string> log;
};

// The value of a literal (with initial values unless `initial` is null).
Value evaluate(Expression* start, Expression* initial, std::list<NimPoint*> points) {
    // The literal takes over the expressions and frees them on return, so callers pass fresh ones
    // and must not use them afterwards. The value returned outlives the tree.
    Tree literal(new NimDefinition(new NimList(start, initial, std::move(points)), where));
    return literal->eval();
}

// Gives the map inside a value, or a shared empty one when the value is no map, so that a failed
// evaluation shows as a wrong dimension instead of a null access. The reference points into the
// value, which must stay alive while it is used.
const NewInterpolatedMap& map_of(const Value& v) {
    static const NewInterpolatedMap none;
    const NimValue* nim = v->as<NimValue>();
    return nim && nim->val ? *nim->val : none;
}

TEST(MapLiteral, ScalarsGiveOneDimension) {
    Capture capture;
    const Value v =
        evaluate(lit(0L), lit(0L), {to(lit(2L), lit(1L)), to(lit(1L), lit(3L), name("quad"))});
    const NewInterpolatedMap& m = map_of(v);
    ASSERT_EQ(m.dimension(), 1u);
    const ScalarInterpolatedMap& d = m.dimensions()[0];
    // Durations are added up from the start: 0, then 0 + 2, then 2 + 1.
    EXPECT_EQ(d.breakpoints, (std::vector<double>{0, 2, 3}));
    EXPECT_EQ(d.apply(1), 0.5);
    // Halfway through the second step, which goes from 1 to 3 with "quad": 1 + 2 * 0.5 * 0.5 =
    // 1.5.
    EXPECT_EQ(d.apply(2.5), 1.5);
    EXPECT_TRUE(errors(capture).empty());
}

TEST(MapLiteral, TheFirstVectorFixesTheDimension) {
    Capture capture;
    // The start [0, 1] sets two dimensions, and the scalars 0, 1 and 5 are used in both. The
    // second dimension therefore runs from 1 to 2.
    const Value spread = evaluate(numbers({0, 1}), lit(0L), {to(lit(1L), lit(5L))});
    const NewInterpolatedMap& m = map_of(spread);
    ASSERT_EQ(m.dimension(), 2u);
    EXPECT_EQ(m.dimensions()[1].breakpoints, (std::vector<double>{1, 2}));
    EXPECT_EQ(m.dimensions()[1].apply(2), 5);

    const Value wrong = evaluate(numbers({0, 1}), lit(0L), {to(lit(1L), numbers({1, 2, 3}))});
    // A size that does not fit makes the whole literal undefined; no partial map is built.
    EXPECT_EQ(wrong.auto_tag(), UndefName::tag);
    EXPECT_EQ(errors(capture), (std::vector<std::string>{
                                   "Nim definition: heterogeneous size in vectorized definition "
                                   "(2 and 3) [nim1]"}));
}

TEST(MapLiteral, OneElementTabs) {
    Capture capture;
    // As a breakpoint argument a single element reads as a number...
    EXPECT_EQ(map_of(evaluate(lit(0L), lit(0L), {to(lit(1L), numbers({4}))})).dimension(), 1u);
    // Checked before the failing literals below, because the capture keeps collecting.
    EXPECT_TRUE(errors(capture).empty());
    // ... but not where two are expected.
    evaluate(numbers({0, 0}), lit(0L), {to(lit(1L), numbers({4}))});
    // Read as the literal's own vector, it fixes the dimension to 1.
    evaluate(numbers({0}), lit(0L), {to(lit(1L), numbers({1, 2}))});
    // The message gives the dimension already fixed first, then the size that does not fit it.
    EXPECT_EQ(errors(capture),
              (std::vector<std::string>{
                  "Nim definition: heterogeneous size in vectorized definition (2 and 1) [nim1]",
                  "Nim definition: heterogeneous size in vectorized definition (1 and 2) "
                  "[nim1]"}));
}

// The dimension is known only at the second breakpoint, so the scalar start and first breakpoint
// must be spread afterwards. Both dimensions pass through 1 at x = 1, then part towards 2 and 3.
TEST(MapLiteral, ALaterVectorSpreadsTheEarlierBreakpoints) {
    const Value v =
        evaluate(lit(0L), lit(0L), {to(lit(1L), lit(1L)), to(lit(1L), numbers({2, 3}))});
    const NewInterpolatedMap& m = map_of(v);
    ASSERT_EQ(m.dimension(), 2u);
    for (const ScalarInterpolatedMap& d : m.dimensions())
        EXPECT_EQ(d.breakpoints, (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(m.dimensions()[0].apply(2), 2);
    EXPECT_EQ(m.dimensions()[1].apply(2), 3);
    EXPECT_EQ(m.dimensions()[1].apply(1), 1);
}

TEST(MapLiteral, TypeTabs) {
    Capture capture;
    // All values are scalars here, so the two types alone give the map its two dimensions.
    const Value v = evaluate(lit(0L), lit(0L), {to(lit(1L), lit(1L), names({"linear", "quad"}))});
    const NewInterpolatedMap& m = map_of(v);
    ASSERT_EQ(m.dimension(), 2u);
    EXPECT_EQ(m.dimensions()[1].segments[0].kind, IT_QUAD_IN);
    EXPECT_EQ(m.dimensions()[1].apply(1), 1);

    // Three dimensions cannot share two types.
    evaluate(numbers({0, 0, 0}), lit(0L), {to(lit(1L), lit(1L), names({"linear", "quad"}))});
    // Inside a literal a type must be a string, so the number 3 is refused here although
    // to_interpol accepts numbers as codes.
    evaluate(lit(0L), lit(0L), {to(lit(1L), lit(1L), lit(3L))});
    EXPECT_EQ(errors(capture),
              (std::vector<std::string>{
                  "Nim definition: heterogeneous size in vectorized definition of the "
                  "interpolation type (3 and 2) [nim4]",
                  "Nim definition: bad interpolation type (recquire string, got Int) [nim6]"}));
}

TEST(MapLiteral, TypeWrittenWithItsParametersByTheGrammar) {
    // The raw pointers are kept so that their identity can be checked once the type owns them.
    Expression* kind = name("poly3");
    Expression* u = lit(0.0);
    Expression* v = lit(1.0);
    Expression* w = lit(1.0);
    Expression* alpha = lit(1.0);
    Tree type(create_map_interpol_type(kind, u, v, w, alpha));
    const auto* map = dynamic_cast<const MapDefinition*>(type.get());
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->scloc(), noloc);
    // the keys in order, and the arguments themselves (taken over, not copied)
    const std::pair<const char*, Expression*> expected[] = {
        {"kind", kind}, {"u", u}, {"v", v}, {"w", w}, {"alpha", alpha}};
    // Fatal, since the loop indexes five entries.
    ASSERT_EQ(map->entries().size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        const auto* key = dynamic_cast<const StringValue*>(map->entries()[i].first);
        ASSERT_NE(key, nullptr) << i;
        EXPECT_EQ(key->get_string(), expected[i].first);
        // Compares addresses, not contents, so a copied argument would fail.
        EXPECT_EQ(map->entries()[i].second, expected[i].second) << expected[i].first;
    }
    // a map literal reads the type back: y = x + x² from 0, so 2 at x = 1
    const Value m = evaluate(lit(0L), lit(0L), {to(lit(2L), lit(6L), type.release())});
    // The type was released to the literal and freed with it, so neither the map nor the pointers
    // above may be used from here on.
    const ScalarInterpolatedMap& d = map_of(m).dimensions()[0];
    EXPECT_EQ(d.segments[0].kind, IT_POLY3);
    // With u = 0, v = 1 and w = 1 the curve already reaches 2 + 4 = 6 at x = 2, so the middle
    // value needs no scaling.
    EXPECT_EQ(d.apply(1), 2);
}

TEST(MapLiteral, TypeWithParameters) {
    Capture capture;
    const Value poly = make_map({{str("kind"), str("poly3")},
                                 {str("u"), FloatValue(0.0)},
                                 {str("v"), FloatValue(1.0)},
                                 {str("w"), FloatValue(1.0)},
                                 {str("alpha"), FloatValue(1.0)}});
    // The same type given as a map value. It is cloned because the literal frees what it receives.
    const Value v = evaluate(lit(0L), lit(0L), {to(lit(2L), lit(6L), poly->clone())});
    const ScalarInterpolatedMap& d = map_of(v).dimensions()[0];
    EXPECT_EQ(d.segments[0].kind, IT_POLY3);
    EXPECT_EQ(d.apply(1), 2);

    // The entries "w" and "alpha" are left out, which makes the type unusable and the literal
    // undefined.
    const Value lacking = make_map(
        {{str("kind"), str("poly3")}, {str("u"), FloatValue(0.0)}, {str("v"), FloatValue(1.0)}});
    const Value bad = evaluate(lit(0L), lit(0L), {to(lit(2L), lit(6L), lacking->clone())});
    EXPECT_EQ(bad.auto_tag(), UndefName::tag);
    EXPECT_EQ(errors(capture), std::vector<std::string>{
                                   "Nim definition: bad complex interpolation type [nim6cplx]"});
    EXPECT_EQ(vt::entries(lacking).size(), 3u); // nothing added by the lookups

    // Named without its parameters, a parameterised type joins its two values straight.
    capture.clear();
    // The bare name is accepted with a warning, and the value halfway from 0 to 6 is then 3.
    const Value named = evaluate(lit(0L), lit(0L), {to(lit(2L), lit(6L), name("poly3"))});
    EXPECT_EQ(map_of(named).dimensions()[0].apply(1), 3);
    EXPECT_EQ(warnings(capture).size(), 1u);
}

TEST(MapLiteral, LinearSteps) {
    // The arguments of a linear step are its increment and its duration. The first step climbs 2
    // over 1; the second falls 1 over 2, from 2 to 1, with slope -0.5.
    NimList list(lit(0L), lit(0L),
                 {new NimPoint(KIND_POLY_LINEAR, lit(2.0), lit(1.0)),
                  new NimPoint(KIND_POLY_LINEAR, lit(-1.0), lit(2.0))});
    const RealNimList real(list);
    ASSERT_FALSE(real.error);
    // Fatal, because both breakpoints are indexed below.
    ASSERT_EQ(real.breakpoints.size(), 2u);
    EXPECT_EQ(real.breakpoints[0].ends, std::vector<double>{2});
    EXPECT_EQ(real.breakpoints[1].ends, std::vector<double>{1});
    EXPECT_EQ(real.breakpoints[0].end_slopes, std::vector<double>{2});
    EXPECT_EQ(real.breakpoints[1].start_slopes, std::vector<double>{-0.5});
    EXPECT_EQ(real.breakpoints[1].types, std::vector<interpolate_type>{IT_LINEAR});
}

TEST(MapLiteral, CubicSteps) {
    // A smooth step from 0 to 1 over 1: 3x² - 2x³.
    NimList smooth(lit(0L), lit(0L), {new NimPoint(KIND_POLY_CUBIC, lit(0.0), lit(1.0), lit(1.0))});
    const RealNimList s(smooth);
    ASSERT_FALSE(s.error);
    // The coefficients u, v and w go with the cube, the square and the first power. A flat start
    // gives w = 0, and the end is flat too, as 6 - 6 = 0 at x = 1.
    EXPECT_EQ(s.breakpoints[0].u, std::vector<double>{-2});
    EXPECT_EQ(s.breakpoints[0].v, std::vector<double>{3});
    EXPECT_EQ(s.breakpoints[0].w, std::vector<double>{0});
    // 0.1875 - 0.03125 = 0.15625, compared with a tolerance for rounding.
    EXPECT_DOUBLE_EQ(NewInterpolatedMap(s).dimensions()[0].apply(0.25), 3.0 / 16 - 2.0 / 64);

    // After a linear step of slope 2 a cubic step starts with that slope.
    NimList after(lit(0L), lit(0L),
                  {new NimPoint(KIND_POLY_LINEAR, lit(2.0), lit(1.0)),
                   new NimPoint(KIND_POLY_CUBIC, lit(0.0), lit(1.0), lit(1.0))});
    const RealNimList a(after);
    EXPECT_EQ(a.breakpoints[1].start_slopes, std::vector<double>{2});
    // The derivative at the start of the step is w, so it must equal the slope of 2 handed over.
    EXPECT_EQ(a.breakpoints[1].w, std::vector<double>{2});

    Capture capture;
    // The second argument is the duration. No cubic can be fitted over zero width, so the step is
    // reported and the list marked as failed.
    NimList zero(lit(0L), lit(0L), {new NimPoint(KIND_POLY_CUBIC, lit(0.0), lit(0.0), lit(1.0))});
    EXPECT_TRUE(RealNimList(zero).error);
    EXPECT_EQ(errors(capture),
              std::vector<std::string>{"Nim definition: bad zero duration [nim6b]"});
}

// Slopes are taken at both ends of a step, here one from 0 to 3 over 1. A cubic ease-out starts at
// 3 * 3 = 9 and ends flat, a quadratic ease-in ends at 2 * 3 = 6, and a line keeps 3 throughout.
TEST(MapLiteral, SlopesOfOrdinaryBreakpoints) {
    struct Case {
        const char* type;
        double start, end;
    } cases[] = {{"cubic_out", 9, 0}, {"quad_in", 0, 6}, {"linear", 3, 3}, {"sine_in_out", 0, 0}};
    for (const Case& c : cases) {
        NimList list(lit(0L), lit(0L), {to(lit(1L), lit(3L), name(c.type))});
        const RealNimList real(list);
        EXPECT_EQ(real.breakpoints[0].start_slopes, std::vector<double>{c.start}) << c.type;
        EXPECT_EQ(real.breakpoints[0].end_slopes, std::vector<double>{c.end}) << c.type;
    }
    // A breakpoint without width has no slope to hand over.
    NimList jump(lit(0L), lit(0L), {to(lit(0L), lit(3L))});
    // Dividing the rise of 3 by a width of 0 gives no usable slope, so 0 is stored.
    EXPECT_EQ(RealNimList(jump).breakpoints[0].end_slopes, std::vector<double>{0});
}

TEST(MapLiteral, LiteralWithoutInitialValues) {
    std::list<NimPoint*> points;
    // Without initial values a breakpoint carries its own starting value as third argument: 1 to 3
    // over 2, then 5 to 5 over 1.
    points.push_back(new NimPoint(lit(2L), true, lit(1L), lit(3L), name("linear")));
    points.push_back(new NimPoint(lit(1L), true, lit(5L), lit(5L), name("linear")));
    const Value v = evaluate(lit(0L), nullptr, std::move(points));
    const ScalarInterpolatedMap& d = map_of(v).dimensions()[0];
    EXPECT_EQ(d.apply(1), 2);
    // At a breakpoint apply() takes the value of the step that begins there, and apply_left() that
    // of the step that ends there.
    EXPECT_EQ(d.apply(2), 5); // a jump
    EXPECT_EQ(d.apply_left(2), 3);
}

TEST(MapLiteral, AbsoluteDatesThatGoBack) {
    Capture capture;
    const Value v = evaluate(lit(0L), lit(0L), {at_date(2, 1), at_date(1, 2)});
    const ScalarInterpolatedMap& d = map_of(v).dimensions()[0];
    // Date 1 comes after date 2, so the second interval is closed up at 2 instead of running
    // backwards.
    EXPECT_EQ(d.breakpoints, (std::vector<double>{0, 2, 2}));
    // The one fault leaves two lines, the second telling what was done about it.
    EXPECT_EQ(errors(capture),
              (std::vector<std::string>{
                  "Nim construction: breakpoint's sequence does not progress with the absolute "
                  "date '1'",
                  "                  set breakpoint interval to zero"}));
    capture.clear();
    NimList list(lit(0L), lit(0L), {to(lit(1L), lit(1L))});
    // The list has one dimension, so index 3 is out of range. The result is a map without
    // breakpoints and a report, not an access past the end.
    const ScalarInterpolatedMap none(RealNimList(list), 3);
    EXPECT_TRUE(none.breakpoints.empty());
    EXPECT_EQ(errors(capture),
              std::vector<std::string>{"Nim construction: bad index (internal error)"});
}

// The parts of a literal are evaluated in written order.
TEST(MapLiteral, EvaluationOrder) {
    auto log = std::make_shared<std::string>();
    auto r = [&](char tag, Value v) { return new Recorder(tag, std::move(v), log); };
    std::list<NimPoint*> points;
    // The constructor takes duration, start, end and type in another order than the literal is
    // written, so the log shows which order evaluation follows.
    points.push_back(new NimPoint(r('a', IntValue(1)), true, r('s', IntValue(0)),
                                  r('e', IntValue(1)), r('t', string_value("linear"))));
    evaluate(r('x', IntValue(0)), nullptr, std::move(points));
    // The start of the literal, then the breakpoint's starting value, its duration, its type and
    // its end.
    EXPECT_EQ(*log, "xsate");
    log->clear();
    evaluate(r('x', IntValue(0)), r('i', IntValue(0)),
             {new NimPoint(KIND_POLY_CUBIC, r('t', IntValue(0)), r('d', IntValue(1)),
                           r('v', IntValue(1)))});
    // The start and the initial value come first, then the three parts of the cubic step in the
    // order given.
    EXPECT_EQ(*log, "xitdv");
}

TEST(NimPoint, GeneratedStepsPrint) {
    // Wraps the points in a literal starting at 0 with value 0 and prints it; the tree frees the
    // points on return.
    auto printed_literal = [](std::list<NimPoint*> points) {
        Tree t(new NimDefinition(new NimList(lit(0L), lit(0L), std::move(points)), where));
        return printed(*t);
    };
    // Missing parts print as defaults: 1.0 for either part of a linear step and, below, -1.0 for
    // the last part of a cubic one. Whole numbers given directly are stored as floats, so 2 prints
    // as 2.0.
    EXPECT_EQ(printed_literal({new NimPoint(KIND_POLY_LINEAR, 2L, nullptr)}),
              "NIM {0 0,  +(1.0, 2.0) }");
    EXPECT_EQ(printed_literal({new NimPoint(KIND_POLY_LINEAR, nullptr, lit(2.0), nullptr)}),
              "NIM {0 0,  +(2.0, 1.0) }");
    EXPECT_EQ(printed_literal({new NimPoint(KIND_POLY_CUBIC, lit(0.5), lit(2.0), nullptr)}),
              "NIM {0 0,  *(0.5, 2.0, -1.0) }");
    EXPECT_EQ(printed_literal({new NimPoint(KIND_POLY_CUBIC, lit(0.5), 3L, 4L)}),
              "NIM {0 0,  *(0.5, 3.0, 4.0) }");
    EXPECT_EQ(printed_literal({new NimPoint(KIND_POLY_CUBIC, lit(0.5), lit(2.0), 4L)}),
              "NIM {0 0,  *(0.5, 2.0, 4.0) }");
    EXPECT_EQ(printed_literal({new NimPoint(KIND_POLY_CUBIC, lit(0.5), 3L, lit(1.5))}),
              "NIM {0 0,  *(0.5, 3.0, 1.5) }");
    // An ordinary breakpoint shows an absolute date with "@" and prints its type.
    EXPECT_EQ(printed_literal({at_date(3, 1)}), "NIM {0 0,  @3 1 \"linear\" }");

    // A copy of a cubic step is still one.
    const NimPoint cubic(KIND_POLY_CUBIC, lit(0.5), lit(2.0), lit(1.0));
    const NimPoint copy(cubic);
    EXPECT_EQ(copy.kind(), KIND_POLY_CUBIC);
    // Comparing equal also shows that the three parts were copied along with the kind.
    EXPECT_EQ(copy.compare_with(cubic), 0);
}

TEST(NimPoint, Order) {
    // The two points differ in nothing but the flag for a relative date, so the result comes from
    // it alone: absolute orders before relative.
    const NimPoint relative(lit(3.0), true, nullptr, lit(1.0), name("linear"));
    const NimPoint absolute(lit(3.0), false, nullptr, lit(1.0), name("linear"));
    EXPECT_EQ(relative.compare_with(absolute), 1);
    EXPECT_EQ(absolute.compare_with(relative), -1);
    // A step without end slope orders after one with it.
    const NimPoint linear(KIND_POLY_LINEAR, lit(2.0), lit(1.0));
    const NimPoint cubic(KIND_POLY_CUBIC, lit(0.0), lit(1.0), lit(2.0));
    EXPECT_EQ(linear.compare_with(cubic), 1);
    // Both directions are checked, because an order must change sign when its operands are
    // swapped.
    EXPECT_EQ(cubic.compare_with(linear), -1);
}

} // namespace
