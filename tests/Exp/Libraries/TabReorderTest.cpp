// Reordering, repetition, random selection and rescaling, through the registry.
#include "Exp/Libraries/CollectionsTestSupport.h"

#include <algorithm>
#include <set>
#include <thread>

namespace {

using namespace ct;

// Exercises the functions that rotate, permute, repeat, draw from and rescale tabs and strings.
// Where the result is fixed by the arguments, a table compares it exactly. Where it depends on
// random draws, the tests compare only what holds for any draw: the length, the set of elements or
// the first element. The threaded test builds its own argument packs and applies the function
// directly.
class TabReorderTest : public CollectionsTest {};

// "@rotate" moves elements to the right and wraps: 5 steps on three elements are 2 steps, giving
// [2, 3, 1]. "@permute" counts from the sorted order, not from the order given, through the
// distinct orders: 11 on three elements leaves 11 mod 6 = 5, the last order. "aab" has only three
// distinct orders, so 3 is back at the start. For "abcd", 2000000001 mod 24 = 9, which is "bcda".
TEST_F(TabReorderTest, RotatePermuteStutterLace) {
    // "@lace" takes one element from each entry in turn until the count is reached, and each inner
    // tab wraps on its own: the seventh element is 1 again, since index 2 in [1, 2] wraps to 0. An
    // entry that is no tab, or is an empty tab, is repeated as it is.
    check({
        {"@rotate", {T({I(1), I(2), I(3), I(4)}), I(1)}, T({I(4), I(1), I(2), I(3)})},
        {"@rotate", {T({I(1), I(2), I(3), I(4)}), I(-1)}, T({I(2), I(3), I(4), I(1)})},
        {"@rotate", {T({I(1), I(2), I(3)}), I(5)}, T({I(2), I(3), I(1)})},
        {"@rotate", {T({I(1), I(2), I(3)}), I(3)}, T({I(1), I(2), I(3)})},
        {"@rotate", {S("abc"), I(1)}, S("cab")},
        {"@rotate", {T({}), I(1)}, T({})},
        {"@permute", {T({I(3), I(1), I(2)}), I(0)}, T({I(1), I(2), I(3)})},
        {"@permute", {T({I(1), I(2), I(3)}), I(1)}, T({I(1), I(3), I(2)})},
        {"@permute", {T({I(1), I(2), I(3)}), I(6)}, T({I(1), I(2), I(3)})},
        {"@permute", {T({I(1), I(2), I(3)}), I(11)}, T({I(3), I(2), I(1)})},
        {"@permute", {S("aab"), I(1)}, S("aba")},
        {"@permute", {S("aab"), I(3)}, S("aab")},
        // Far more steps than orders: only the remainder is walked.
        {"@permute", {S("abcd"), I(2000000001)}, S("bcda")},
        {"@stutter", {S("ab"), I(2)}, S("aabb")},
        {"@stutter", {T({I(1), I(2)}), I(3)}, T({I(1), I(1), I(1), I(2), I(2), I(2)})},
        {"@stutter", {T({I(1)}), I(0)}, T({})},
        {"@lace",
         {T({T({I(1), I(2)}), I(5), T({I(7), I(8), I(9)})}), I(7)},
         T({I(1), I(5), I(7), I(2), I(5), I(8), I(1)})},
        {"@lace", {T({I(1)}), I(0)}, T({})},
        {"@lace", {T({T({}), I(1)}), I(3)}, T({T({}), I(1), T({})})},
    });
    EXPECT_TRUE(errors().empty());
}

TEST_F(TabReorderTest, ArgumentChecks) {
    // A bad second argument is reported even when the tab is empty. Two elements repeated 1 << 30
    // times make 2147483648, one more than a 32-bit signed int can hold, so the size must be
    // computed in a wider type before it is compared with the limit.
    check({
        {"@rotate", {T({}), S("1")}, Value(), 1},
        {"@rotate", {I(1), I(1)}, Value(), 1},
        {"@permute", {T({}), S("1")}, Value(), 1},
        {"@permute", {T({}), I(-1)}, Value(), 1},
        {"@stutter", {T({}), T({})}, Value(), 1},
        {"@stutter", {T({I(1)}), I(-1)}, Value(), 1},
        {"@stutter", {T({I(1), I(2)}), I(1 << 30)}, Value(), 1},
        {"@lace", {T({}), I(1)}, Value(), 1},
        {"@lace", {T({I(1)}), S("1")}, Value(), 1},
        {"@lace", {T({I(1)}), I(-2)}, Value(), 1},
        {"@lace", {S("ab"), I(1)}, Value(), 1},
    });
    const std::vector<std::string> expected = {
        "Bad argument 2 in function @rotate (got String): a numeric is expected [t50]",
        "Bad argument 1 in function @rotate (got Int): tab or string expected [t33]",
        "Bad argument 2 in function @permute (got String): a numeric is expected [t61]",
        "Bad argument 2 in function @permute (got Int): a positive int is expected [t63]",
        "Bad argument 2 in function @stutter (got Tab): a numeric is expected [t46]",
        "Bad argument 2 in function @stutter (got Int): a positive int is expected [t47]",
        "@stutter: a result of 2147483648 elements is too large (at most 16777216)",
        "Bad argument 1 in function @lace : tab is empty [t59b]",
        "Bad argument 2 in function @lace (got String): a numeric is expected [t58]",
        "Bad argument 2 in function @lace (got Int): a positive int is expected [t59]",
        "@lace: bad argument 1: expect Tab got String ",
    };
    EXPECT_EQ(errors(), expected);
}

TEST_F(TabReorderTest, ScrambleIsAPermutationOfACopy) {
    const Value t = T({I(1), I(2), I(3), I(4), I(5)});
    // Gathers the distinct orders seen. Five elements have 120 orders, so 40 even shuffles that
    // all agree are practically impossible.
    std::set<std::string> orders;
    for (int i = 0; i < 40; ++i) {
        Value r = call("@scramble", {t});
        ASSERT_TRUE(r->is<TabValue>());
        data_tab_t e = elements(r);
        orders.insert(show(r));
        // The tab t is already in ascending order, so a sorted result must print exactly like it.
        // A lost or doubled element would show.
        std::sort(e.begin(), e.end());
        EXPECT_EQ(show(TabValue(std::make_shared<data_tab_t>(e))), show(t));
    }
    EXPECT_GT(orders.size(), 1u);
    // The forty calls must have left the argument in its own order.
    EXPECT_EQ(show(t), show(T({I(1), I(2), I(3), I(4), I(5)})));
    // A symbol is accepted, but the result is a string.
    Value s = call("@scramble", {symb("abc")});
    ASSERT_TRUE(s->is<StringValue>());
    std::string text = s->get_ustring();
    std::sort(text.begin(), text.end());
    EXPECT_EQ(text, "abc");
    check({
        {"@scramble", {T({I(1)})}, T({I(1)})},
        {"@scramble", {S("")}, S("")},
        {"@scramble", {I(1)}, Value(), 1},
    });
}

TEST_F(TabReorderTest, SputterWalksThroughTheTab) {
    // With probability 0 of repeating, the walk advances at each step and then stays on the last
    // element: five results from [1, 2, 3] are 1, 2, 3, 3, 3. The third argument sets the length,
    // except for an empty tab, which stays empty. The probability must be a Float, so the Int 1 is
    // refused although its value is in range.
    check({
        {"@sputter", {T({I(1), I(2), I(3)}), F(0.0), I(5)}, T({I(1), I(2), I(3), I(3), I(3)})},
        {"@sputter", {S("abc"), F(0.0), I(2)}, S("ab")},
        {"@sputter", {T({}), F(0.5), I(3)}, T({})},
        {"@sputter", {T({I(1)}), I(1), I(4)}, Value(), 1},
        {"@sputter", {T({I(1)}), F(1.5), I(4)}, Value(), 1},
        {"@sputter", {T({I(1)}), F(0.5), S("4")}, Value(), 1},
        {"@sputter", {T({I(1)}), F(0.5), I(-4)}, Value(), 1},
        {"@sputter", {I(1), F(0.5), I(4)}, Value(), 1},
    });
    const std::vector<std::string> expected = {
        "Bad argument 2 in function @sputter (got Int): a float is expected [t53]",
        "Bad argument 2 in function @sputter (got Float): a probability p, 0 <= p <= 1 is "
        "expected [t56]",
        "Bad argument 3 in function @sputter (got String): a numeric is expected [t54]",
        "Bad argument 3 in function @sputter (got Int): a positive int is expected [t55]",
        "Bad argument 1 in function @sputter (got Int): tab or string expected [t33]",
    };
    EXPECT_EQ(errors(), expected);

    // With p = 1 every step repeats (but for the rare largest draws): the walk stays put.
    Value r = call("@sputter", {T({I(1), I(2)}), F(1.0), I(50)});
    ASSERT_TRUE(r->is<TabValue>());
    EXPECT_EQ(elements(r).size(), 50u);
    // The walk starts on the first element whatever is drawn, so this one can be compared exactly.
    EXPECT_EQ(elements(r)[0]->get_int(), 1);
}

// Draws from several threads take turns on the one process-wide sequence.
TEST_F(TabReorderTest, SputterFromSeveralThreads) {
    const FunctionDefinition* f = function("@sputter");
    std::vector<std::thread> threads;
    // Sized before the threads start: each thread adds to its own element through the reference,
    // and the vector must not grow meanwhile.
    std::vector<size_t> sizes(4);
    for (size_t k = 0; k < sizes.size(); ++k)
        threads.emplace_back([f, &sizes, k] {
            for (int i = 0; i < 200; ++i) {
                local_pack<> pack(3);
                (*pack)[0] = T({I(1), I(2), I(3)});
                (*pack)[1] = F(0.5);
                (*pack)[2] = I(20);
                // Only the length is summed, because the elements depend on how the threads share
                // the draws. Each call gives 20 elements, so 200 calls make 4000.
                sizes[k] += elements(f->apply(*pack)).size();
            }
        });
    for (auto& t : threads)
        t.join();
    for (size_t s : sizes)
        EXPECT_EQ(s, 4000u);
}

TEST_F(TabReorderTest, Normalize) {
    // Each element is mapped linearly from the tab's own range to the target, by default 0 to 1,
    // and comes out as a Float: 4 in 2..6 lies at 0.5, which is 15 in 10..20. Equal elements span
    // no range and are refused, while an empty tab is returned empty. The target needs both ends,
    // the first below the second.
    check({
        {"@normalize", {T({I(2), I(4), I(6)})}, T({F(0), F(0.5), F(1)})},
        {"@normalize", {T({I(2), I(4), I(6)}), I(10), I(20)}, T({F(10), F(15), F(20)})},
        {"@normalize", {T({})}, T({})},
        {"@normalize", {T({I(1), I(1)})}, Value(), 1},
        {"@normalize", {T({I(1), I(2)}), I(1), I(1)}, Value(), 1},
        {"@normalize", {T({I(1), I(2)}), I(1), S("2")}, Value(), 1},
        {"@normalize", {T({S("a"), I(2)})}, Value(), 1},
        {"@normalize", {T({I(1), S("a")})}, Value(), 1},
        {"@normalize", {T({I(1)}), I(2)}, Value(), 1},
    });
    // One message for each failing row, in row order. A non-numeric first element and a later one
    // are reported with different tags, t41 and t42.
    const std::vector<std::string> expected = {
        "Bad tab for function @normalize: no possible normalization (all elements are equals) "
        "[t43]",
        "Bad range for function @normalize: min = 1.000000 < 1.000000 = max [t40]",
        "Bad range (arg 2 and 3) for function @normalize: a numeric range is expected [t39]",
        "Bad element in tab for function @normalize: a numeric is expected instead of 'a' [t41]",
        "Bad element in tab for function @normalize: a numeric is expected instead of 'a' [t42]",
        "Bad arguments number in function call @normalize (1 or 3 expected, 2 provided) [t37]",
    };
    EXPECT_EQ(errors(), expected);
}

} // namespace
