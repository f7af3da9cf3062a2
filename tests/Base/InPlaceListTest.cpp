#include "Base/InPlaceList.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> contents(const InPlaceList<int, 2>& l) {
    return std::vector<int>(l.begin(), l.end());
}

// The list reads the same whether its elements are in place or on the heap, across the
// move to the heap and after a clear that keeps the heap block.
TEST(InPlaceList, KeepsOrderInPlaceOnTheHeapAndAfterClear) {
    InPlaceList<int, 2> l;
    EXPECT_TRUE(l.empty());
    const std::vector<int> seen[] = {{1}, {1, 2}, {1, 2, 3}, {1, 2, 3, 4}};
    for (int i = 0; i < 4; ++i) {
        l.push_back(i + 1);
        EXPECT_EQ(contents(l), seen[i]) << i;
        EXPECT_EQ(l.span().size(), seen[i].size());
        EXPECT_EQ(l.back(), i + 1);
    }
    l[1] = 20;
    EXPECT_EQ(contents(l), (std::vector<int>{1, 20, 3, 4}));
    l.clear();
    EXPECT_TRUE(l.empty());
    EXPECT_EQ(l.span().size(), 0u);
    l.push_back(7);
    EXPECT_EQ(contents(l), std::vector<int>{7});
    EXPECT_EQ(l.front(), 7);
}

TEST(InPlaceList, ClearInPlaceStartsOver) {
    InPlaceList<int, 2> l;
    l.push_back(5);
    l.push_back(6);
    l.clear();
    l.push_back(8);
    EXPECT_EQ(contents(l), std::vector<int>{8});
}

// An element of the list itself pushed at the moment the list moves to the heap, or
// outgrows its block, is read before its room is freed.
TEST(InPlaceList, PushesItsOwnElementWhileGrowing) {
    InPlaceList<int, 2> l;
    l.push_back(1);
    l.push_back(2);
    l.push_back(l[0]);
    l.push_back(l[2]);
    l.push_back(l.back());
    EXPECT_EQ(contents(l), (std::vector<int>{1, 2, 1, 1, 1}));
    InPlaceList<int, 2> copy = l;
    InPlaceList<int, 2> moved = std::move(l);
    EXPECT_EQ(contents(copy), contents(moved));
    EXPECT_TRUE(l.empty());
}

} // namespace
