// One curve segment: the breakpoint values it accepts, the errors that make it bad, and
// the sampling without assignment.
#include "Support/Reports.h"
#include "Tree/Curves/CurveTestSupport.h"

#include "Exp/Expressions/ExprTestSupport.h"

using namespace ct;

namespace {

struct SimpleContFunctionTest : CurveTest {
    SimpleContFunction segment(Expression* from, Expression* to, Expression* kind = nullptr) {
        Var* x = var("$x");
        bound(x);
        SimpleContFunction s(&core, kind ? kind : type("linear"), beats(2), from, to, x, &curve);
        // These tests call eval on the segment directly, so the length is filled in by hand. It
        // must agree with the beats(2) given above, because progress is the position divided by
        // it.
        s.cached_length = 2;
        return s;
    }
};

TEST_F(SimpleContFunctionTest, BadBreakpointsAreReportedAndLeaveTheVariableUndefined) {
    struct Case {
        const char* what;
        Value from, to;
        std::vector<std::string> errors;
    };
    // Both ends must be numbers, or tabs of the same non-zero size holding only numbers. Two empty
    // tabs agree in size and are still refused, and a size mismatch gives two errors, the cause
    // and then the general one.
    const Case cases[] = {
        {"tab sizes differ",
         make_tab({IntValue(0), IntValue(1)}),
         make_tab({IntValue(0), IntValue(1), IntValue(2)}),
         {"Vectorized curve: dimension mismatch",
          "Curve: bad breakpoint specification (breakpoint specification is a Tab)"}},
        {"a string",
         str("zero"),
         FloatValue(1),
         {"Curve: bad breakpoint specification (breakpoint specification is a String)"}},
        {"an empty tab",
         make_tab({}),
         make_tab({}),
         {"Curve: bad breakpoint specification (breakpoint specification is a Tab)"}},
        {"a number then a tab",
         IntValue(0),
         make_tab({IntValue(1)}),
         {"Curve: bad breakpoint specification (breakpoint specification is a Tab)"}},
        {"a text in a tab",
         make_tab({IntValue(0), str("a")}),
         make_tab({IntValue(1), IntValue(2)}),
         {"Curve: vectorized: non numeric element in tab"}},
    };
    for (const Case& c : cases) {
        host_console::Capture capture;
        // The variable starts with a real value, so finding it undefined afterwards proves that
        // the bad segment wrote to it.
        set_global("$x", IntValue(42));
        SimpleContFunction s = segment(expr(c.from), expr(c.to));
        s.eval(1.0);
        EXPECT_EQ(errors_of(capture), c.errors) << c.what;
        EXPECT_EQ(s.value_kind, SimpleContFunction::KIND_BAD) << c.what;
        EXPECT_TRUE(global("$x")->is<UndefValue>()) << c.what;
        s.eval(1.5); // bad for the rest of the run, without another report
        EXPECT_EQ(errors_of(capture).size(), c.errors.size()) << c.what;
    }
}

TEST_F(SimpleContFunctionTest, BreakpointsAndTypeAreEvaluatedOncePerRun) {
    Expression* from = own(new et::TestVar("$from", IntValue(0)));
    SimpleContFunction s = segment(from, num(10));
    s.eval(0.5);
    // The start moves from 0 to 100 after the first step. The running segment keeps 0 and gives 5
    // halfway to 10; the copy reads 100 and gives (100 + 10) / 2 = 55.
    static_cast<et::TestVar*>(from)->value = std::make_shared<Value>(IntValue(100));
    s.eval(1.0);
    EXPECT_EQ(global("$x")->get_double(), 5.0);
    // Copying a segment that has started yields one that has not, which is what makes the
    // breakpoints be read again.
    SimpleContFunction again(s); // a new run evaluates afresh
    EXPECT_FALSE(again.started());
    again.cached_length = 2;
    again.eval(1.0);
    EXPECT_EQ(global("$x")->get_double(), 55.0);
}

TEST_F(SimpleContFunctionTest, SamplingWithoutAssignmentAnswersOnlyForAStartedScalarSegment) {
    host_console::Capture capture;
    SimpleContFunction s = segment(num(0), num(10));
    // Before the first eval there are no evaluated bounds to interpolate between, so the answer is
    // 0 with an error.
    EXPECT_EQ(s.eval_scalar(1.0), 0.0f);
    EXPECT_EQ(errors_of(capture), std::vector<std::string>{"Curve not running in eval_scalar"});
    s.eval(0.0);
    EXPECT_EQ(s.eval_scalar(1.0), 5.0f);
    SimpleContFunction v = segment(expr(make_tab({IntValue(0)})), expr(make_tab({IntValue(1)})));
    // The vector segment is started first; otherwise the error would be the one about a curve that
    // is not running.
    v.eval(0.0);
    EXPECT_EQ(v.eval_scalar(1.0), 0.0f);
    EXPECT_EQ(errors_of(capture).back(), "Vectorial curve in eval_scalar");
}

TEST_F(SimpleContFunctionTest, AParameterisedTypeSamplesZeroWithAnInternalFault) {
    host_console::Capture capture;
    SimpleContFunction s = segment(num(0), num(10), type("sqrt"));
    s.eval(1.0);
    EXPECT_EQ(global("$x")->get_double(), 0.0);
    ASSERT_FALSE(reports::errors(capture).empty());
    // rfind with position 0 can match only at the start of the text, so this checks the prefix and
    // leaves the rest of the message free.
    EXPECT_EQ(reports::errors(capture)[0].rfind("Internal Error", 0), 0u);
}

} // namespace
