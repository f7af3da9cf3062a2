/*
 * These tests build maps with several dimensions, each a chain of segments over its own
 * breakpoints, and check how they print, grow, evaluate, compare and integrate. Most of them start
 * from two_lines(), whose two dimensions have easily computed values, then change it and read the
 * result through dimensions() or apply(). Printing is checked through two kinds of stream, because
 * show() lays its text out differently in a string buffer. Many cases pin down the refusals: a
 * call whose sizes do not match the map's dimension returns false or gives an empty map.
 */
#include "Exp/Maps/NewInterpolatedMap.h"

#include "Exp/Values/Values.h"
#include "Exp/Maps/NimTestSupport.h"

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <streambuf>

namespace {

// A stream that is not a string buffer, as the host console is: no column to align on.
class ConsoleStream : public std::ostream {
public:
    // The base is constructed before the member buffer_, so at this point only the buffer's
    // address exists. The stream just keeps that pointer, and nothing may be written until the
    // constructor has finished.
    ConsoleStream() : std::ostream(&buffer_) {}
    std::string text() const { return buffer_.text; }

private:
    struct Buffer : std::streambuf {
        // The buffer sets no put area, so every character written to the stream arrives here one
        // at a time. Returning the character reports success; returning eof would put the stream
        // in a failed state.
        int_type overflow(int_type c) override {
            if (c != traits_type::eof()) text.push_back(static_cast<char>(c));
            return c;
        }
        std::string text;
    } buffer_;
};

std::string on_console(const NewInterpolatedMap& m) {
    ConsoleStream os;
    m.show(os);
    return os.text();
}

std::string in_buffer(const NewInterpolatedMap& m) {
    std::ostringstream os;
    m.show(os);
    return os.str();
}

// Linear 0 -> 1 over [0, 2] in the first dimension, 1 -> 3 in the second.
NewInterpolatedMap two_lines() {
    // The vectors are, in order, types, start abscissas, start values, widths and end values, with
    // one entry per dimension. At x = 1 the dimensions are therefore worth 0.5 and 2.
    return NewInterpolatedMap({IT_LINEAR, IT_LINEAR}, {0, 0}, {0, 1}, {2, 2}, {1, 3});
}

Value number(double x) {
    return FloatValue(x);
}

Value tab(std::initializer_list<Value> elements) {
    return TabValue(std::make_shared<data_tab_t>(elements));
}

using NewInterpolatedMapTest = NimTest;

// In the buffer form, the 25 spaces are the length of "NIM { TAB[0, 0] TAB[0, 1]" and the 4 are
// that of "NIM ". A change in how numbers or tabs print moves the first count.
TEST_F(NewInterpolatedMapTest, PrintedForms) {
    EXPECT_EQ(on_console(NewInterpolatedMap()), "NIM{ <bad formed nim (no breakpoints)> }");
    NewInterpolatedMap one({IT_LINEAR}, {0}, {0}, {2}, {1});
    EXPECT_EQ(on_console(one), "NIM { 0 0, 2 1 linear }");

    const NewInterpolatedMap two = two_lines();
    EXPECT_EQ(on_console(two),
              "NIM { TAB[0, 0] TAB[0, 1], TAB[2, 2] TAB[1, 3] TAB[\"linear\", \"linear\"] }");
    // Into a string buffer: aligned under the breakpoints' column, then under the start.
    EXPECT_EQ(in_buffer(two),
              "NIM { TAB[0, 0] TAB[0, 1], TAB[2, 2] TAB[1, 3] TAB[\"linear\", \"linear\"]\n" +
                  std::string(25, ' ') + "\n" + std::string(4, ' ') + " }");
}

TEST_F(NewInterpolatedMapTest, AJumpPrintsTheStartOfEverySegment) {
    NewInterpolatedMap m = two_lines();
    // Here the vectors are types, widths, start values and end values. The first dimension ended
    // at 1 and restarts at 5, while the second goes on from 3. One jumping dimension is enough to
    // make the map discontinuous, and then each segment prints its own start values.
    ASSERT_TRUE(m.add_last({IT_LINEAR, IT_QUAD_IN}, {1, 1}, {5, 3}, {5, 4}));
    EXPECT_FALSE(m.is_continuous());
    EXPECT_EQ(on_console(m),
              "NIM { TAB[0, 0], TAB[0, 1] TAB[2, 2] TAB[1, 3] TAB[\"linear\", "
              "\"linear\"], TAB[5, 3] TAB[1, 1] TAB[5, 4] TAB[\"linear\", \"quad\"] }");
}

TEST_F(NewInterpolatedMapTest, ParameterisedTypesPrintTheirNumbers) {
    ScalarInterpolatedMap first(IT_LINEAR, 0, 0, 2, 1);
    first.add_last(IT_LINEAR, 1, 1);
    ScalarInterpolatedMap second(IT_LINEAR, 0, 1, 2, 3);
    // The third number given to with_fields, after the width and the start value, is a height and
    // not an end value: 3 + 2 prints as the end 5. The coefficients agree with it, since 3 + 1·1²
    // + 1·1 is also 5.
    second.add_last(SimpleScalarNim::with_fields(IT_POLY3, 1, 3, 2, 0, 1, 1, 1));
    NewInterpolatedMap m;
    m.push_back_sim(first);
    m.push_back_sim(second);
    EXPECT_EQ(on_console(m), "NIM { TAB[0, 0] TAB[0, 1], TAB[2, 2] TAB[1, 3] TAB[\"linear\", "
                             "\"linear\"], TAB[1, 1] TAB[1, 5] TAB[\"linear\", \"poly3\"(0, 1, 1, "
                             "3)] }");
}

TEST_F(NewInterpolatedMapTest, AggregateFormWhenTheBreakpointsDiffer) {
    NewInterpolatedMap m = two_lines();
    ASSERT_FALSE(m.multiple_breakpoints());
    // This dimension starts at 1 with width 1, so its breakpoints are 1 and 2 against 0 and 2 for
    // the others. No abscissa can then be shared in one printed column, and each dimension prints
    // as a map of its own.
    m.push_back_sim(ScalarInterpolatedMap(IT_LINEAR, 1, 0, 1, 1));
    ASSERT_TRUE(m.multiple_breakpoints());
    EXPECT_EQ(on_console(m), "@aggregate(nim{0 0, 2 1 linear}, \nnim{0 1, 2 3 linear}, \nnim{1 "
                             "0, 1 1 linear})");
    EXPECT_EQ(in_buffer(m), "@aggregate(nim{0 0, 2 1 linear}, \n\n         nim{0 1, 2 3 linear}, "
                            "\n\n         nim{1 0, 1 1 linear})");
}

TEST_F(NewInterpolatedMapTest, Evaluation) {
    const NewInterpolatedMap two = two_lines();
    // The sentinel -7 shows that a refused call leaves its output untouched: a single number
    // cannot hold the answer of two dimensions.
    double x = -7;
    EXPECT_FALSE(two.apply(1, x));
    EXPECT_EQ(x, -7);
    std::vector<double> out(2);
    // One abscissa is used for both dimensions: 0 + 1/2 = 0.5 and 1 + 2/2 = 2.
    ASSERT_TRUE(two.apply(1, out));
    EXPECT_EQ(out, (std::vector<double>{0.5, 2}));
    // With a vector, each dimension gets its own abscissa: the first is read at 2 and the second
    // at 0, and both are worth 1.
    ASSERT_TRUE(two.apply({2, 0}, out));
    EXPECT_EQ(out, (std::vector<double>{1, 1}));
    EXPECT_FALSE(two.apply(std::vector<double>{2}, out));
    // Past the last breakpoint, at 2, the end value is held, so x = 3 answers 1.
    EXPECT_TRUE(NewInterpolatedMap({IT_LINEAR}, {0}, {0}, {2}, {1}).apply(3, x));
    EXPECT_EQ(x, 1);
}

TEST_F(NewInterpolatedMapTest, ConstructionFromVectors) {
    // One start abscissa for two types: the mismatch gives a map without dimensions, not one with
    // the dimension that could be built.
    EXPECT_EQ(NewInterpolatedMap({IT_LINEAR, IT_LINEAR}, {0}, {0, 1}, {2, 2}, {1, 3}).dimension(),
              0u);
    EXPECT_EQ(NewInterpolatedMap({}, {}, {}, {}, {}).dimension(), 0u);
    // The types only count: every dimension starts linear; a negative width has no segment.
    const NewInterpolatedMap m({IT_QUAD_IN, IT_LINEAR}, {0, 0}, {0, 0}, {1, -1}, {1, 1});
    EXPECT_EQ(m.dimensions()[0].segments[0].kind, IT_LINEAR);
    // The dimension without a segment keeps its place, so the indexes of the others do not shift.
    EXPECT_TRUE(m.dimensions()[1].segments.empty());
}

TEST_F(NewInterpolatedMapTest, ExtensionByValues) {
    NewInterpolatedMap m = two_lines();
    // Three types for two dimensions are refused as a whole; the segment count checked next shows
    // that the first dimension was not extended.
    EXPECT_FALSE(
        m.add_last(tab({string_value("quad"), string_value("linear"), string_value("linear")}),
                   number(1), number(4)));
    EXPECT_EQ(m.dimensions()[0].segments.size(), 1u);
    // A single value serves every dimension and a tab gives one value to each: both get a quad
    // segment of width 1, ending at 4 and at 5. The new segment covers 2 to 3, hence the reading
    // at 3 below.
    ASSERT_TRUE(m.add_last(string_value("quad"), number(1), tab({number(4), number(5)})));
    EXPECT_EQ(m.dimensions()[0].segments[1].kind, IT_QUAD_IN);
    EXPECT_EQ(m.dimensions()[1].apply(3), 5);
    EXPECT_FALSE(NewInterpolatedMap().add_last(string_value("linear"), number(1), number(1)));
    // Refusals are told by the return value alone; none of them counts as an error.
    EXPECT_EQ(error_count(), 0);
}

TEST_F(NewInterpolatedMapTest, SingleDimensionExtension) {
    NewInterpolatedMap one({IT_LINEAR}, {0}, {0}, {2}, {1});
    EXPECT_TRUE(one.add_last(IT_LINEAR, 1, 4));
    EXPECT_TRUE(one.add_first(IT_LINEAR, 1, -1));
    // Each call adds a width of 1 at its end of the map: 2 + 1 = 3 and 0 - 1 = -1.
    EXPECT_EQ(one.dimensions()[0].breakpoints, (std::vector<double>{-1, 0, 2, 3}));
    NewInterpolatedMap two = two_lines();
    // The scalar overloads are refused as soon as the map has more than one dimension.
    EXPECT_FALSE(two.add_last(IT_LINEAR, 1, 4));
    EXPECT_FALSE(two.add_first(IT_LINEAR, 1, 4, 5));
}

TEST_F(NewInterpolatedMapTest, Order) {
    // The large values 100 and 200 show that the number of dimensions decides before any value is
    // looked at.
    const NewInterpolatedMap one({IT_LINEAR}, {0}, {100}, {2}, {200});
    EXPECT_LT(one._compare(two_lines()), 0);
    EXPECT_GT(two_lines()._compare(one), 0);
    EXPECT_EQ(two_lines()._compare(two_lines()), 0);
    NewInterpolatedMap longer = two_lines();
    longer.add_last({IT_LINEAR, IT_LINEAR}, {1, 1}, {1, 3});
    EXPECT_GT(longer._compare(two_lines()), 0);
    EXPECT_EQ(NewInterpolatedMap()._compare(NewInterpolatedMap()), 0);
}

TEST_F(NewInterpolatedMapTest, Integrals) {
    // The line is 1 + x on [0, 2], held at 1 before and at 3 after. Over [-1, 3] the area is 1 + 4
    // + 3 = 8, and swapping the bounds changes the sign.
    const NewInterpolatedMap m({IT_LINEAR}, {0}, {1}, {2}, {3});
    struct Case {
        double a, b, want;
    } cases[] = {{0, 2, 4}, {2, 0, -4}, {-1, 0, 1}, {2, 3, 3}, {0.5, 1.5, 2}, {-1, 3, 8}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(m.integrate(0, c.a, c.b), c.want) << c.a << ", " << c.b;
    EXPECT_DOUBLE_EQ(m.integrate(0), 4);
    // The map has no dimension 3: the answer is 0 and no error is counted.
    EXPECT_EQ(m.integrate(3), 0);
    EXPECT_EQ(get_global_error_counter(), 0);
}

TEST_F(NewInterpolatedMapTest, AlgebraDimensionByDimension) {
    const NewInterpolatedMap two = two_lines();
    // The arguments are the abscissa to start from and the value there. The second dimension
    // integrates to 1 + x + x²/2, which is 1 + 4 at 2.
    const std::unique_ptr<NewInterpolatedMap> f(two.integrate_symb(0, 1));
    ASSERT_EQ(f->dimension(), 2u);
    EXPECT_DOUBLE_EQ(f->dimensions()[0].apply(2), 1 + 1);
    EXPECT_DOUBLE_EQ(f->dimensions()[1].apply(2), 1 + 4);
    // The reciprocal exchanges x and y: 1 + x is worth 2 at x = 1, so reading it at 2 gives 1.
    const std::unique_ptr<NewInterpolatedMap> r(two.reciproc());
    EXPECT_DOUBLE_EQ(r->dimensions()[1].apply(2), 1);
    const std::unique_ptr<NewInterpolatedMap> i(two.inverse_symb());
    EXPECT_DOUBLE_EQ(i->dimensions()[1].apply(0), 1);
    const std::unique_ptr<NewInterpolatedMap> x(two.scale_x(2));
    EXPECT_EQ(x->dimensions()[0].breakpoints, (std::vector<double>{0, 4}));
    const std::unique_ptr<NewInterpolatedMap> y(two.scale_y(2));
    EXPECT_EQ(y->dimensions()[1].apply(2), 6);

    NewInterpolatedMap spread = two_lines();
    // The new dimension runs from -1 to -1 + 5 = 4, so the domain of the whole map is the union:
    // the smallest start and the largest end.
    spread.push_back_sim(ScalarInterpolatedMap(IT_LINEAR, -1, 0, 5, 1));
    EXPECT_EQ(spread.domain_start(), -1);
    EXPECT_EQ(spread.domain_end(), 4);
    EXPECT_EQ(NewInterpolatedMap().domain_end(), 0);
}

TEST_F(NewInterpolatedMapTest, ChecksAndContinuity) {
    NewInterpolatedMap m = two_lines();
    EXPECT_TRUE(m.check(true));
    EXPECT_TRUE(m.is_continuous());
    EXPECT_TRUE(NewInterpolatedMap().check(true));
    ScalarInterpolatedMap broken(IT_LINEAR, 0, 0, 2, 1);
    // A third breakpoint, not a number and with no segment behind it, breaks the map.
    // push_back_sim takes it as it is, and only check() finds it.
    broken.breakpoints.push_back(std::nan(""));
    m.push_back_sim(broken);
    EXPECT_TRUE(m.multiple_breakpoints());
    EXPECT_FALSE(m.check(false));
    // The output has the right size, three, so the size is not why apply() refuses.
    std::vector<double> out(3);
    EXPECT_FALSE(m.apply(1, out));
}

// The map value is shared: extending it through one holder shows in every other.
TEST_F(NewInterpolatedMapTest, ValuesShareTheirMap) {
    auto shared = std::make_shared<NewInterpolatedMap>(two_lines());
    const Value a = NimValue(shared);
    const Value b = a;
    shared->add_last({IT_LINEAR, IT_LINEAR}, {1, 1}, {1, 3});
    EXPECT_EQ(b->as<NimValue>()->val->dimensions()[0].segments.size(), 2u);
    // The copy is taken between the two extensions: it holds two segments, so three breakpoints,
    // and the later extension does not reach it.
    const Value copy = a->deep_copy();
    shared->add_last({IT_LINEAR, IT_LINEAR}, {1, 1}, {7, 7});
    EXPECT_EQ(copy->as<NimValue>()->val->dimensions()[0].breakpoints.size(), 3u);
}

} // namespace
