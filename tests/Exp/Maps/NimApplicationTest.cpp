// Interpolated maps applied as functions: one dimension answers a number, several a tab;
// every failure answers a NaN after its report.
#include "Exp/Values/ValueTestSupport.h"

#include "Base/Error.h"
#include "Exp/Functions/CallArguments.h"
#include "Platform/Max/ext_console.h"
#include "Support/Reports.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vt;

namespace {

// Each test gets a fresh fixture, so a capture starts with that test's own output. The echo switch
// belongs to the whole process, so it must be turned back on after each test.
class NimApplication : public ::testing::Test {
protected:
    void SetUp() override { host_console::set_echo(false); }
    void TearDown() override { host_console::set_echo(true); }
    std::vector<std::string> errors() const { return reports::errors(capture); }
    host_console::Capture capture;
};

TEST_F(NimApplication, OneDimensionAnswersANumber) {
    Value m = nim(1, 3);
    EXPECT_DOUBLE_EQ(m->apply(IntValue(1))->get_double(), 2.0);
    EXPECT_DOUBLE_EQ(m->apply(FloatValue(0.5))->get_double(), 1.0);
    Value nan = m->apply(FloatValue(std::nan("")));
    EXPECT_TRUE(std::isnan(nan->get_double()));
    EXPECT_TRUE(errors().empty()); // a NaN abscissa is no error
}

TEST_F(NimApplication, SeveralDimensionsAnswerATab) {
    Value m = nim(2);
    Value at = m->apply(FloatValue(0.5));
    EXPECT_EQ(show(at), "TAB[1.0, 1.0]");
    // A single number is applied to every dimension, whereas a tab gives one abscissa to each and
    // must have as many elements as the map has dimensions.
    Value each = m->apply(make_tab({FloatValue(0.5), IntValue(1)}));
    EXPECT_EQ(show(each), "TAB[1.0, 2.0]");
}

TEST_F(NimApplication, FailuresReportAndAnswerNaN) {
    struct Case {
        Value map, argument;
        const char* error;
    } cases[] = {
        {nim(2), make_tab({IntValue(1), IntValue(2), IntValue(3)}),
         "Bad argument for a vectorized NIM application: dimension differs (2 and 3)"},
        {nim(2), make_tab({IntValue(1), str("x")}),
         "Bad argument for a NIM application: not a numeric argument (String)"},
        {nim(1), str("x"), "Bad argument for a NIM, expect a numeric or a tab, got a 'String'"},
    };
    for (Case& c : cases) {
        // Without this, errors()[0] below would still be the message of an earlier case.
        capture.clear();
        Value r = c.map->apply(c.argument.forget());
        // A failure answers one NaN even for a map of two dimensions, never a tab, so a caller
        // cannot count on the shape of the answer.
        EXPECT_TRUE(std::isnan(r->get_double())) << c.error;
        // This must stop the test when nothing was reported, because the next line reads the first
        // element.
        ASSERT_FALSE(errors().empty());
        EXPECT_EQ(errors()[0], c.error);
    }
}

} // namespace
