#include "Tree/SyntacticKey.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

std::vector<std::uint32_t> counters(const SyntacticKey& k) {
    return {k.begin(), k.end()};
}

// A key of `depth` counters 11, 12, ..., grown one counter at a time as nesting does.
SyntacticKey nested(std::size_t depth) {
    SyntacticKey k;
    for (std::size_t i = 0; i < depth; ++i)
        k.push_back(static_cast<std::uint32_t>(11 + i));
    return k;
}

} // namespace

// Lexicographic order is text order: a parent before its children, a child before its
// parent's next sibling, whether the counters are held in place or not.
TEST(SyntacticKey, OrdersAsTheTextDoes) {
    struct Case {
        SyntacticKey before;
        SyntacticKey after;
    };
    const std::uint32_t mark = 0xFFFFFFFEu;
    const Case cases[] = {
        {{}, {11}},
        {{11}, {12}},
        {{11}, {11, 11}},
        {{11, 12}, {12}},
        {{11, 10, mark}, {11, 11}},
        {{65535, 65535}, {65535, 65536}},
        {nested(5), nested(6)},
        {nested(7), nested(8)},
        {nested(9), {12}},
        {{11, 12, 13, 14, 15, 16, 17}, {11, 12, 13, 14, 15, 16, 18}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.before < c.after) << c.before.size() << " " << c.after.size();
        EXPECT_FALSE(c.after < c.before) << c.before.size() << " " << c.after.size();
        EXPECT_FALSE(c.before == c.after);
    }
}

// Copies and moves keep every counter, within and past the room held in place, and a
// child key built from its parent's counters grows past that room.
TEST(SyntacticKey, KeepsItsCountersThroughCopiesAndMoves) {
    for (std::size_t depth : {0u, 1u, 4u, 5u, 6u, 12u}) {
        const SyntacticKey original = nested(depth);
        const std::vector<std::uint32_t> expected = counters(original);
        ASSERT_EQ(expected.size(), depth);

        SyntacticKey copy(original);
        EXPECT_EQ(counters(copy), expected) << depth;
        SyntacticKey moved(std::move(copy));
        EXPECT_EQ(counters(moved), expected) << depth;
        EXPECT_TRUE(copy.empty()) << depth;
        copy.push_back(7); // a moved-from key is usable again
        EXPECT_EQ(counters(copy), std::vector<std::uint32_t>{7}) << depth;

        SyntacticKey assigned{1, 2, 3, 4, 5, 6, 7};
        assigned = original;
        EXPECT_TRUE(assigned == original) << depth;
        assigned = std::move(moved);
        EXPECT_EQ(counters(assigned), expected) << depth;

        SyntacticKey child(original.begin(), original.end());
        child.push_back(99);
        child.push_back(100);
        std::vector<std::uint32_t> grown = expected;
        grown.push_back(99);
        grown.push_back(100);
        EXPECT_EQ(counters(child), grown) << depth;
        EXPECT_TRUE(original < child) << depth;
    }
}
