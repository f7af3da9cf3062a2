#include "Tree/SyntacticRegistry.h"

#include "Tree/SyntacticPosition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace {

std::vector<const SyntacticPosition*> in_order(const SyntacticRegistry& registry) {
    std::vector<const SyntacticPosition*> walked;
    registry.for_each_in_order([&walked](const SyntacticPosition* p) { walked.push_back(p); });
    return walked;
}

} // namespace

// Keys arrive mostly ascending, with wrapper keys made after the keys they precede; the
// walk is in key order whichever way each key was kept, and every key keeps its address.
TEST(SyntacticRegistry, WalksInKeyOrder) {
    const std::uint32_t mark = SyntacticPosition::before_mark;
    SyntacticPosition p[8];
    const struct {
        SyntacticKey key;
        int position;
    } arrivals[] = {
        {{11}, 0},     {{11, 11}, 2},           {{11, 10, mark}, 1}, {{11, 11, 11}, 3},
        {{11, 12}, 4}, {{11, 11, 10, mark}, 5}, {{12}, 6},           {{10}, 7},
    };
    SyntacticRegistry registry;
    std::vector<const SyntacticKey*> addresses;
    for (const auto& a : arrivals) {
        auto [key, fresh] = registry.insert(a.key, &p[a.position]);
        ASSERT_TRUE(fresh) << a.position;
        EXPECT_EQ(*key, a.key);
        addresses.push_back(key);
    }
    for (std::size_t i = 0; i < addresses.size(); ++i)
        EXPECT_EQ(*addresses[i], arrivals[i].key) << i;
    EXPECT_EQ(registry.size(), 8u);
    EXPECT_EQ(in_order(registry), (std::vector<const SyntacticPosition*>{
                                      &p[7], &p[0], &p[1], &p[2], &p[5], &p[3], &p[4], &p[6]}));
}

// A key is held once: an equal key is refused wherever the first is kept, until the
// position holding it goes; a position that does not hold a key cannot take it away.
TEST(SyntacticRegistry, HoldsAKeyOnce) {
    SyntacticPosition a, b, c;
    SyntacticRegistry registry;
    ASSERT_TRUE(registry.insert({11}, &a).second);
    ASSERT_TRUE(registry.insert({13}, &a).second);
    ASSERT_TRUE(registry.insert({12}, &b).second);
    for (const SyntacticKey& key : {SyntacticKey{11}, SyntacticKey{12}, SyntacticKey{13}}) {
        auto [held, fresh] = registry.insert(key, &c);
        EXPECT_FALSE(fresh) << key[0];
        EXPECT_EQ(*held, key);
    }

    registry.erase({11}, &c);
    registry.erase({12}, &a);
    EXPECT_EQ(registry.size(), 3u);

    registry.erase({11}, &a);
    registry.erase({12}, &b);
    EXPECT_EQ(registry.size(), 1u);
    EXPECT_EQ(in_order(registry), (std::vector<const SyntacticPosition*>{&a}));
    ASSERT_TRUE(registry.insert({11}, &c).second);
    ASSERT_TRUE(registry.insert({12}, &b).second);
    EXPECT_FALSE(registry.insert({11}, &a).second);
    EXPECT_EQ(in_order(registry), (std::vector<const SyntacticPosition*>{&c, &b, &a}));

    registry.clear();
    EXPECT_TRUE(registry.empty());
    EXPECT_TRUE(in_order(registry).empty());
}

// Keys that land far behind the last one (a wrapper made after a long body) are kept
// apart from the run; the walk still merges them in order, each is held once, and one
// that goes can be taken again.
TEST(SyntacticRegistry, KeysFarBehindTheLastKeepTheirPlace) {
    const std::uint32_t mark = SyntacticPosition::before_mark;
    constexpr std::uint32_t body = 200;
    std::vector<SyntacticPosition> p(body + 3);
    SyntacticRegistry registry;
    for (std::uint32_t i = 0; i < body; ++i)
        ASSERT_TRUE(registry.insert({11, 11 + i}, &p[i]).second) << i;
    // Before the whole body, before its middle, and a few keys before its end.
    ASSERT_TRUE(registry.insert({10, mark}, &p[body]).second);
    ASSERT_TRUE(registry.insert({11, 11 + body / 2, mark}, &p[body + 1]).second);
    ASSERT_TRUE(registry.insert({11, 11 + body - 3, mark}, &p[body + 2]).second);
    for (const SyntacticKey& again :
         {SyntacticKey{10, mark}, SyntacticKey{11, 11 + body / 2, mark}, SyntacticKey{11, 11}})
        EXPECT_FALSE(registry.insert(again, &p[0]).second);
    EXPECT_EQ(registry.size(), body + 3);

    std::vector<const SyntacticPosition*> expected{&p[body]};
    for (std::uint32_t i = 0; i < body; ++i) {
        expected.push_back(&p[i]);
        if (i == body / 2) expected.push_back(&p[body + 1]);
        if (i == body - 3) expected.push_back(&p[body + 2]);
    }
    EXPECT_EQ(in_order(registry), expected);

    registry.erase({10, mark}, &p[body]);
    EXPECT_EQ(registry.size(), body + 2);
    EXPECT_TRUE(registry.insert({10, mark}, &p[body]).second);
    EXPECT_EQ(in_order(registry), expected);
}

// A key given with the key it comes before goes right before it when it sorts there; when
// the hint is wrong (another key, one too far back, a key that sorts elsewhere) the key
// still lands in order, and a key held already is still refused.
TEST(SyntacticRegistry, AKeyBeforeAGivenKeyLandsInOrderWhateverTheHint) {
    const std::uint32_t mark = SyntacticPosition::before_mark;
    constexpr std::uint32_t body = 100;
    const struct {
        const char* what;
        SyntacticKey key;
        std::uint32_t next;  // the counter of the key given as `next`
        std::uint32_t after; // the counter of the key the new one walks after
        bool fresh;
    } cases[] = {
        {"just before", {11, 11 + body - 3, mark}, body - 2, body - 3, true},
        {"hint too far back", {11, 11 + 5, mark}, 6, 5, true},
        {"hint elsewhere", {11, 11 + body - 10, mark}, body - 2, body - 10, true},
        {"held already", {11, 11 + body - 1}, body - 1, body - 1, false},
    };
    for (const auto& c : cases) {
        std::vector<SyntacticPosition> p(body + 1);
        SyntacticRegistry registry;
        std::vector<const SyntacticKey*> keys;
        for (std::uint32_t i = 0; i < body; ++i)
            keys.push_back(registry.insert({11, 11 + i}, &p[i]).first);
        auto [key, fresh] = registry.insert_before(SyntacticKey(c.key), &p[body], keys[c.next]);
        EXPECT_EQ(fresh, c.fresh) << c.what;
        EXPECT_EQ(*key, c.key) << c.what;
        std::vector<const SyntacticPosition*> expected;
        for (std::uint32_t i = 0; i < body; ++i) {
            expected.push_back(&p[i]);
            if (c.fresh && i == c.after) expected.push_back(&p[body]);
        }
        EXPECT_EQ(in_order(registry), expected) << c.what;
    }
}

// A key given as a parent's counters and one more is the key made whole: appended when
// it is above every key so far, otherwise searched, slipped in or refused as a whole key
// would be, so the walk and the refusals do not depend on how the key was given.
TEST(SyntacticRegistry, AChildKeyGivenByItsParentLandsAsTheWholeKey) {
    const std::uint32_t mark = SyntacticPosition::before_mark;
    const struct {
        const char* what;
        SyntacticKey parent;
        std::uint32_t last;
        bool fresh;
    } cases[] = {
        {"above all", {12}, 11, true},
        {"a new top-level key", {}, 13, true},
        {"the last key's child", {11, 12}, 11, true},
        {"below the last", {11}, 10, true},
        {"a top-level key below the last", {}, 10, true},
        {"between a key and its before key", {11, 10}, 5, true},
        {"held already", {11}, 12, false},
        {"held already at top level", {}, 11, false},
        {"past the before mark", {11, 10}, mark, false},
    };
    for (const auto& c : cases) {
        SyntacticPosition p[5];
        SyntacticRegistry registry;
        const SyntacticKey held[] = {{11}, {11, 10, mark}, {11, 11}, {11, 12}};
        for (std::size_t i = 0; i < std::size(held); ++i)
            ASSERT_TRUE(registry.insert(held[i], &p[i]).second) << c.what;
        SyntacticKey whole(c.parent.begin(), c.parent.end());
        whole.push_back(c.last);
        auto [key, fresh] = registry.insert_child(c.parent.begin(), c.parent.end(), c.last, &p[4]);
        EXPECT_EQ(fresh, c.fresh) << c.what;
        EXPECT_EQ(*key, whole) << c.what;
        EXPECT_EQ(registry.size(), c.fresh ? 5u : 4u) << c.what;
        // The walk places the new position where its whole key sorts.
        std::vector<std::pair<SyntacticKey, const SyntacticPosition*>> sorted;
        for (std::size_t i = 0; i < std::size(held); ++i)
            sorted.emplace_back(held[i], &p[i]);
        if (c.fresh) sorted.emplace_back(whole, &p[4]);
        std::sort(sorted.begin(), sorted.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<const SyntacticPosition*> expected;
        for (const auto& s : sorted)
            expected.push_back(s.second);
        EXPECT_EQ(in_order(registry), expected) << c.what;
    }
}
