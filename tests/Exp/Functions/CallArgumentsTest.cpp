/*
 * Checks how a pack of argument values is filled and how a bit mask records which positions hold a
 * value. A call may supply some arguments at first, take others from defaults and receive the rest
 * later: init covers the first two stages and complete the last. Both update the mask and return
 * true once no position is free, so the mask left by one can be handed to the other. Default
 * expressions append to a shared log, which shows which of them ran and in what order.
 */
#include "Exp/Functions/FunctionTestSupport.h"

#include "Exp/Functions/CallArguments.h"

using namespace ft;

namespace {

// Defaults that count their evaluations through a log.
struct Defaults {
    std::shared_ptr<std::string> log = std::make_shared<std::string>();
    std::vector<std::unique_ptr<Expression>> owned;
    // Borrowed pointers in the shape init expects. The nodes belong to owned, which must live as
    // long as this list is used.
    std::vector<Expression*> list;
    Defaults(std::initializer_list<std::pair<const char*, long>> ds) {
        for (auto [n, v] : ds) {
            owned.emplace_back(new LoggingNode(log, n, v));
            list.push_back(owned.back().get());
        }
    }
};

// Position 0 is written leftmost, the reverse of a binary literal: bits 0 and 2 of four read
// "1010".
std::string mask_text(const arg_mask_t& m, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += m.test(i) ? '1' : '0';
    return s;
}

} // namespace

TEST(CallArguments, InitFromASourceAndDefaults) {
    // The defaults belong to the last positions. With n=4, c and d stand for positions 2 and 3, so
    // one source value leaves position 1 empty and gives "1011". With three source values c is not
    // needed and must not be evaluated.
    struct Case {
        size_t n, m;
        std::vector<std::pair<const char*, long>> defaults; // empty: no list
        bool with_list;
        bool complete;
        std::string mask, evaluated;
    } cases[] = {
        {3, 3, {}, false, true, "111", ""},
        {3, 1, {}, false, false, "100", ""},
        {4, 1, {{"c", 3}, {"d", 4}}, true, false, "1011", "cd"},
        {4, 3, {{"c", 3}, {"d", 4}}, true, true, "1111", "d"},
        {4, 2, {{"c", 3}, {"d", 4}}, true, true, "1111", "cd"},
        {2, 1, {}, true, false, "10", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        Defaults d({});
        for (auto [n, v] : c.defaults) {
            d.owned.emplace_back(new LoggingNode(d.log, n, v));
            d.list.push_back(d.owned.back().get());
        }
        local_pack<> source(c.m);
        for (size_t k = 0; k < c.m; ++k)
            (*source)[k] = IntValue(static_cast<long>(k));
        local_pack<> target(c.n);
        arg_mask_t mask;
        EXPECT_EQ(init(*target, mask, *source, c.with_list ? &d.list : nullptr), c.complete);
        EXPECT_EQ(mask_text(mask, c.n), c.mask);
        EXPECT_EQ(*d.log, c.evaluated);
    }
}

TEST(CallArguments, InitFromACallbackStopsAtTheFirstMissingDefault) {
    Defaults d({{"a", 1}, {"c", 3}});
    local_pack<> target(3);
    arg_mask_t mask;
    EXPECT_FALSE(init(*target, mask, [&](int i) -> Expression* {
        // Position 1 has no default, so filling stops there and "c" is not evaluated. The list
        // form above carries on past such a gap.
        return i == 0 ? d.list[0] : i == 2 ? d.list[1] : nullptr;
    }));
    EXPECT_EQ(mask_text(mask, 3), "100");
    EXPECT_EQ(*d.log, "a");
    EXPECT_EQ((*target)[0]->get_int(), 1);
}

TEST(CallArguments, CompleteFillsTheFreePositions) {
    local_pack<> target(4);
    arg_mask_t mask;
    // Positions 0 and 2 count as taken by the mask alone, so the two further values go to 1 and 3.
    mask.set(0).set(2);
    local_pack<> none(0);
    EXPECT_FALSE(complete(*target, mask, *none));
    EXPECT_EQ(mask_text(mask, 4), "1010");
    local_pack<> further(2);
    (*further)[0] = IntValue(10);
    (*further)[1] = IntValue(30);
    EXPECT_TRUE(complete(*target, mask, *further));
    EXPECT_EQ((*target)[1]->get_int(), 10);
    EXPECT_EQ((*target)[3]->get_int(), 30);

    local_pack<> t3(3);
    arg_mask_t m3;
    m3.set(1);
    arg_mask_t present;
    present.set(1);
    // The last mask tells which further values are really given. The absent first one still uses
    // up free position 0, so 30 lands in position 2.
    EXPECT_FALSE(complete(*t3, m3, *further, present));
    EXPECT_EQ(mask_text(m3, 3), "011");
    EXPECT_EQ((*t3)[2]->get_int(), 30);
}

TEST(CallArguments, ContiguityAndFreeIndex) {
    arg_mask_t all;
    all.set();
    const struct {
        arg_mask_t mask;
        // The number of leading arguments when the set bits start at 0 without a gap, otherwise
        // -1.
        int answer;
    } cases[] = {{arg_mask_t(0), 0},
                 {arg_mask_t(0b111), 3},
                 {arg_mask_t(0b1011), -1},
                 {arg_mask_t(0b10), -1},
                 {all, 64}};
    for (const auto& c : cases)
        EXPECT_EQ(check_contiguity(c.mask), c.answer) << c.mask;
    arg_mask_t first(1);
    // The last argument counts free positions from 0: with position 0 taken in a pack of three,
    // the free ones are 1 and 2, and a third does not exist.
    EXPECT_EQ(get_free_index(3, first, 0), 1);
    EXPECT_EQ(get_free_index(3, first, 1), 2);
    EXPECT_EQ(get_free_index(3, first, 2), -1);
    EXPECT_EQ(get_free_index(0, first, 0), -1);
}

TEST(CallArguments, DestroyingAPackReleasesEachSharedValueOnce) {
    auto payload = std::make_shared<data_tab_t>();
    Value tab = TabValue(payload);
    {
        local_pack<> pack(6); // beyond the inline cells
        (*pack)[0] = tab;
        (*pack)[5] = tab;
        // The four owners are payload, tab and the two cells. Leaving the block must drop exactly
        // two.
        EXPECT_EQ(payload.use_count(), 4);
    }
    EXPECT_EQ(payload.use_count(), 2);
}
