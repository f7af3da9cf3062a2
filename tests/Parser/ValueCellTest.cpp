// The grammar's value cell: a value held in a slot is destroyed exactly once, whether the
// cell is moved, emptied by the parser's copy or dropped; scalars stay in place.
#include "Parser/ValueCell.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

struct Counted {
    static inline int alive = 0;
    std::string text;
    explicit Counted(std::string t = {}) : text(std::move(t)) { ++alive; }
    Counted(Counted&& that) noexcept : text(std::move(that.text)) { ++alive; }
    Counted& operator=(Counted&&) = default;
    ~Counted() { --alive; }
};

TEST(ValueCell, ValuesInSlotsAreDestroyedOnceWhateverTheRoad) {
    Counted::alive = 0;
    {
        parse::Cell a;
        a.emplace<Counted>("first");
        parse::Cell b(std::move(a));
        EXPECT_EQ(b.as<Counted>().text, "first");
        EXPECT_EQ(Counted::alive, 1);

        // The parser's copy of a rule's first value leaves the result empty; the value
        // stays with its own cell.
        parse::Cell result;
        result.emplace<Counted>("stale");
        result = b;
        EXPECT_EQ(Counted::alive, 1);
        EXPECT_EQ(result.as<Counted>().text, "");
        EXPECT_EQ(Counted::alive, 2);
        result.as<Counted>() = std::move(b.as<Counted>());
        EXPECT_EQ(result.as<Counted>().text, "first");

        parse::Cell c;
        c.emplace<Counted>("dropped");
        c = std::move(result);
        EXPECT_EQ(c.as<Counted>().text, "first");
        EXPECT_EQ(Counted::alive, 2);

        b.destroy<Counted>();
        EXPECT_EQ(Counted::alive, 1);
    }
    EXPECT_EQ(Counted::alive, 0);
}

TEST(ValueCell, ScalarsAreHeldInPlaceAndSlotsAreReused) {
    parse::Cell number;
    number.emplace<double>(2.5);
    parse::Cell moved(std::move(number));
    EXPECT_EQ(moved.as<double>(), 2.5);
    const std::string text = "id";
    moved.emplace<const std::string*>(&text);
    EXPECT_EQ(moved.as<const std::string*>(), &text);

    const parse::Cell empty;
    EXPECT_EQ(empty.as<std::string>(), "");

    parse::Cell first;
    const std::string* where = &first.emplace<std::string>("a");
    first.destroy<std::string>();
    parse::Cell second;
    EXPECT_EQ(&second.emplace<std::string>("b"), where);
}

} // namespace
