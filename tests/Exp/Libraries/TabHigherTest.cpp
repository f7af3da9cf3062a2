// Functions applied over tabs, and sorting, through the registry.
#include "Exp/Libraries/CollectionsTestSupport.h"

#include <algorithm>
#include <cmath>

namespace {

using namespace ct;

class TabHigherTest : public CollectionsTest {
protected:
    // "@pair"(a, b) is [a, b]: the order of application shows in the result.
    Value pair() {
        return lambda("@pair", 2, [](_param_t& a) { return T({a[0], a[1]}); });
    }
};

TEST_F(TabHigherTest, MapScanReduceAndSuccession) {
    const Value p = pair();
    const Value neg = lambda("@neg", 1, [](_param_t& a) { return I(-a[0]->get_int()); });
    const Value a = S("a"), b = S("b"), c = S("c");
    check({
        {"@map", {neg, T({I(1), I(2)})}, T({I(-1), I(-2)})},
        {"@map", {neg, T({})}, T({})},
        {"@map", {T({I(10), I(20), I(30)}), T({I(2), I(0)})}, T({I(30), I(10)})},
        {"@scan", {p, T({a, b, c})}, T({a, T({a, b}), T({T({a, b}), c})})},
        {"@scan", {p, T({a})}, T({a})},
        {"@reduce", {p, T({})}, Value()},
        {"@reduce", {p, T({a})}, a},
        {"@reduce", {p, T({a, b, c})}, T({T({a, b}), c})},
        {"@reduce", {p, S("x"), T({})}, S("x")},
        {"@reduce", {p, S("x"), T({a, b})}, T({T({S("x"), a}), b})},
        {"@succession", {p, T({a, b, c})}, T({T({a, b}), T({b, c})})},
        {"@succession", {p, T({a})}, T({})},
    });
    EXPECT_TRUE(errors().empty());
}

TEST_F(TabHigherTest, ArgumentChecks) {
    const Value p = pair();
    check({
        {"@map", {I(1), T({})}, Value(), 1},
        {"@map", {p, I(1)}, Value(), 1},
        {"@scan", {S("f"), T({})}, Value(), 1},
        {"@reduce", {I(1)}, Value(), 2},
        {"@reduce", {p}, Value(), 1},
        {"@reduce", {p, I(0), I(1)}, Value(), 1},
        {"@succession", {I(1), T({})}, Value(), 1},
    });
    const std::vector<std::string> expected = {
        "Bad argument type for arg 1 in function call @map: expect a funct got a Int [t7]",
        "@map: bad argument 2: expect Tab got Int ",
        "Bad argument type for arg 1 in function call @scan: expect a funct got a String [T10]",
        "@reduce: 2 or 3 arguments expected,  1 provided",
        "Bad argument type in function call @reduce: expect a funct got a Int [T13]",
        "@reduce: 2 or 3 arguments expected,  1 provided",
        "@reduce: bad argument 3: expect Tab got Int ",
        "Bad argument type for arg 1 in function call @succession: expect a funct got a Int [T83]",
    };
    EXPECT_EQ(errors(), expected);
}

// The function may change the tab it is applied over: the walk goes over the elements
// the tab had when the call began.
TEST_F(TabHigherTest, TheWalkIsOverASnapshot) {
    const Value t = T({I(1), I(2), I(3)});
    const Value shrink = lambda("@shrink", 1, [this, t](_param_t& a) {
        call("@resize", {t, I(0)});
        return a[0];
    });
    check({{"@map", {shrink, t}, T({I(1), I(2), I(3)})}});
    EXPECT_TRUE(elements(t).empty());
}

// A function applied by "@map" that maps in turn walks a copy of its own.
TEST_F(TabHigherTest, NestedWalks) {
    const Value neg = lambda("@neg", 1, [](_param_t& a) { return I(-a[0]->get_int()); });
    const Value inner = lambda("@inner", 1, [this, neg](_param_t& a) {
        return call("@map", {neg, T({a[0], a[0]})});
    });
    check({{"@map", {inner, T({I(1), I(2)})}, T({T({I(-1), I(-1)}), T({I(-2), I(-2)})})}});
}

TEST_F(TabHigherTest, SortInPlace) {
    const Value t = T({I(3), F(1.5), I(2), S("b"), S("a")});
    const Value shared = t;
    call("@sort", {t});
    EXPECT_EQ(show(shared), show(T({F(1.5), I(2), I(3), S("a"), S("b")})));
    const Value text = S("cba");
    // Bytes compare as signed characters: one above 127 comes first.
    check({{"@sort", {text}, S("abc")},
           {"@sort",
            {S("a\xc3")},
            S("\xc3"
              "a")}});
    EXPECT_EQ(text->get_ustring(), "abc");

    const Value greater =
        lambda("@greater", 2, [](_param_t& a) { return B(value_compare(a[0], a[1]) > 0); });
    check({
        {"@sort", {T({I(3), I(-1), I(2)})}, T({I(-1), I(2), I(3)})},
        // The key order: a NaN after every number, texts after every other kind.
        {"@sort",
         {T({S("a"), F(NAN), I(2), T({}), F(1.5)})},
         T({F(1.5), I(2), F(NAN), T({}), S("a")})},
        {"@sort", {T({I(1), I(3), I(2)}), greater}, T({I(3), I(2), I(1)})},
        {"@sort", {S("abc"), greater}, S("cba")},
        {"@sort", {symb("ba")}, Value(), 1},
        {"@sort", {T({}), T({})}, Value(), 1},
        {"@sort", {}, Value(), 1},
    });
    EXPECT_EQ(errors()[0], "Bad arguments type in function call @sort : first arg must be "
                           "stringor tab (got Symb) [t72b]");
    EXPECT_EQ(errors()[1], "Bad argument 2 in function @sort (got Tab): a comparison function is "
                           "expected [t82]");
    EXPECT_EQ(errors()[2], "Bad arguments number in function call @sort (one or two expected, 0 "
                           "provided) [t80]");
}

// A comparison that empties the tab it sorts: the sort goes on over the elements the
// tab had, and the tab then holds them sorted.
TEST_F(TabHigherTest, SortWithAComparisonThatChangesTheTab) {
    const Value t = T({I(3), I(1), I(2)});
    const Value emptying = lambda("@emptying", 2, [this, t](_param_t& a) {
        call("@resize", {t, I(0)});
        return B(a[0]->get_int() < a[1]->get_int());
    });
    check({{"@sort", {t, emptying}, T({I(1), I(2), I(3)})}});
}

// A comparison that is no strict weak order (true for equal elements, or random) still
// leaves a permutation of the elements.
TEST_F(TabHigherTest, SortWithAComparisonThatIsNoOrder) {
    const Value always = lambda("@always", 2, [](_param_t&) { return B(true); });
    long n = 0;
    const Value flip = lambda("@flip", 2, [&n](_param_t&) { return B(++n % 3 == 0); });
    for (const Value& cmp : {always, flip}) {
        data_tab_t in;
        for (long i = 0; i < 200; ++i)
            in.push_back(I(i % 17));
        const Value t = TabValue(std::make_shared<data_tab_t>(in));
        call("@sort", {t, cmp});
        data_tab_t out = elements(t);
        auto key = [](const Value& a, const Value& b) { return a->get_int() < b->get_int(); };
        std::sort(in.begin(), in.end(), key);
        std::sort(out.begin(), out.end(), key);
        EXPECT_EQ(show(TabValue(std::make_shared<data_tab_t>(in))),
                  show(TabValue(std::make_shared<data_tab_t>(out))));
    }
}

// Each comparison of characters gets strings of its own: a function that keeps or
// changes its arguments cannot disturb the others.
TEST_F(TabHigherTest, StringComparisonsGetTheirOwnStrings) {
    std::vector<Value> kept;
    const Value keeping = lambda("@keeping", 2, [&kept](_param_t& a) {
        kept.push_back(a[0]);
        kept.push_back(a[1]);
        const bool less = a[0]->get_ustring() < a[1]->get_ustring();
        // Changing an argument in place must not reach the next comparison.
        *a[0]->as<StringValue>()->val = "z";
        return B(less);
    });
    check({{"@sort", {S("dcba"), keeping}, S("abcd")}});
    ASSERT_FALSE(kept.empty());
    for (size_t i = 0; i < kept.size(); ++i)
        for (size_t j = i + 1; j < kept.size(); ++j)
            EXPECT_NE(kept[i]->as<StringValue>()->val, kept[j]->as<StringValue>()->val);
}

} // namespace
