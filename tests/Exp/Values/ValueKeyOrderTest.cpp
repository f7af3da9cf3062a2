// The order of container keys: a strict weak order over every mix of kinds.
#include "Exp/Values/ValueTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace vt;

namespace {

// Cuts the result to -1, 0 or 1, so tests can name the exact outcome and check the reversed pair
// by negating it.
long key(const Value& a, const Value& b) {
    return sign(value_key_compare(a, b));
}

// Sets only the sign bit, so this and the usual quiet NaN differ in their bits but must count as
// one key.
double negative_nan() {
    return std::copysign(std::numeric_limits<double>::quiet_NaN(), -1.0);
}

struct KeyCase {
    const char* what;
    Value a;
    Value b;
    long expected;
};

TEST(ValueKeyOrder, Cases) {
    // 2^53 is where doubles stop holding every integer. Cast to double, 2^53 + 1 rounds to 2^53,
    // so comparing an Int with a Float through a cast would call the two equal; the table expects
    // 1.
    const long two53 = 9007199254740992L;
    // The largest long, 2^63 - 1, rounds up to 2^63 as a double. A cast would make it equal to the
    // Float 2^63, where the table expects -1.
    const long big = std::numeric_limits<long>::max();
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Symbols interned in this order: by text they come the other way round.
    Value z = symb("key_order_zzz_first");
    Value a = symb("key_order_aaa_second");
    const KeyCase cases[] = {
        {"Int and Float of one value are one key", IntValue(1), FloatValue(1.0), 0},
        {"-0.0 and 0.0 are one key", FloatValue(-0.0), FloatValue(0.0), 0},
        {"-0.0 and Int 0 are one key", FloatValue(-0.0), IntValue(0), 0},
        {"Int beyond 2^53 is not rounded", IntValue(two53 + 1), FloatValue(double(two53)), 1},
        {"Int beyond 2^53 below the next double", IntValue(two53 + 1),
         FloatValue(double(two53 + 2)), -1},
        {"Int max below 2^63", IntValue(big), FloatValue(9223372036854775808.0), -1},
        {"Int min equals -2^63", IntValue(std::numeric_limits<long>::min()),
         FloatValue(-9223372036854775808.0), 0},
        {"Int against a fraction", IntValue(2), FloatValue(2.5), -1},
        {"Int against a negative fraction", IntValue(-2), FloatValue(-2.5), 1},
        {"Int below +inf", IntValue(big), FloatValue(inf), -1},
        {"Int above -inf", IntValue(std::numeric_limits<long>::min()), FloatValue(-inf), 1},
        {"NaN after +inf", FloatValue(nan), FloatValue(inf), 1},
        {"NaN after every Int", FloatValue(nan), IntValue(big), 1},
        {"Int before NaN", IntValue(big), FloatValue(negative_nan()), -1},
        {"NaNs of both signs are one key", FloatValue(nan), FloatValue(negative_nan()), 0},
        {"NaN before a function of kinds after numbers", FloatValue(nan), ExeValue(0), -1},
        {"Bool before numbers", BoolValue(false), FloatValue(-inf), -1},
        {"Undef first", Value(), BoolValue(true), -1},
        {"symbols by text among themselves", a, z, -1},
        {"a String and a Symb of one text are one key", str("key_order_aaa_second"), a, 0},
        {"String before Symb by text", str("key_order_aaa"), z, -1},
        {"texts after tabs", make_tab({}), symb("t"), -1},
        {"texts after tabs (String)", make_tab({}), str(""), -1},
        {"tabs by elements in key order", make_tab({FloatValue(nan)}), make_tab({IntValue(1)}), 1},
        {"tabs of one NaN are one key", make_tab({FloatValue(nan)}),
         make_tab({FloatValue(negative_nan())}), 0},
        {"maps by entries in key order", make_map({{a, IntValue(1)}}), make_map({{z, IntValue(1)}}),
         -1},
        {"true before false", BoolValue(true), BoolValue(false), -1},
    };
    for (const KeyCase& c : cases) {
        EXPECT_EQ(key(c.a, c.b), c.expected) << c.what;
        EXPECT_EQ(key(c.b, c.a), -c.expected) << c.what << " (reversed)";
    }
}

TEST(ValueKeyOrder, LanguageOrderIsUnchanged) {
    // The key order is separate: the language still finds a NaN equal to every number
    // and orders symbols by identifier number among themselves.
    Value z = symb("key_order_lang_zzz_first");
    Value a = symb("key_order_lang_aaa_second");
    // This result cannot order keys: 3 and 4 would both equal the NaN and yet differ from each
    // other, so equality would not be transitive.
    EXPECT_EQ(sign(value_compare(FloatValue(std::nan("")), IntValue(3))), 0);
    // z was interned first and so has the lower number. In key order the text decides and a comes
    // first.
    EXPECT_EQ(sign(value_compare(z, a)), -1);
    EXPECT_TRUE(Value(IntValue(1)) == Value(FloatValue(1.0)));
}

// Random keys drawn from small pools, so that equal keys of several kinds meet often.
class KeyGenerator {
public:
    explicit KeyGenerator(unsigned seed) : rng_(seed) {}

    Value any() {
        // pick(12) gives 0 to 11. Floats, symbols and strings take two numbers each and come twice
        // as often as the other kinds; 11 goes to the default and makes a map.
        switch (pick(12)) {
        case 0:
            return Value();
        case 1:
            return BoolValue(pick(2) == 0);
        case 2:
            return IntValue(int_pool());
        case 3:
        case 4:
            return FloatValue(float_pool());
        case 5:
        case 6:
            return symb(text_pool());
        case 7:
        case 8:
            return str(text_pool());
        case 9:
            return ExeValue(pick(3));
        case 10:
            // Elements come from scalar(), never from any(), so a container is one level deep and
            // the draw always ends.
            return make_tab({scalar(), scalar()});
        default:
            return make_map({{scalar(), scalar()}});
        }
    }

    // Draws just two kinds over one pool of eight texts, so a String and a Symb of the same text
    // often meet.
    Value text() { return pick(2) ? symb(text_pool()) : str(text_pool()); }

private:
    Value scalar() {
        switch (pick(4)) {
        case 0:
            return IntValue(int_pool());
        case 1:
            return FloatValue(float_pool());
        case 2:
            return symb(text_pool());
        default:
            return str(text_pool());
        }
    }

    // The distribution includes both ends, hence n - 1. n must be at least 1: with 0 the unsigned
    // bound would wrap to the largest value.
    std::size_t pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
    }

    long int_pool() {
        // Holds 2^53 and 2^53 + 1 side by side, while the float pool has only 2^53. A comparison
        // that rounds would merge the two Ints with that Float, though they are two keys.
        static const long pool[] = {0,
                                    1,
                                    -1,
                                    2,
                                    9007199254740992L,
                                    9007199254740993L,
                                    std::numeric_limits<long>::max(),
                                    std::numeric_limits<long>::min()};
        return pool[pick(std::size(pool))];
    }

    double float_pool() {
        static const double pool[] = {0.0,
                                      -0.0,
                                      1.0,
                                      1.5,
                                      -1.0,
                                      9007199254740992.0,
                                      9223372036854775808.0,
                                      -9223372036854775808.0,
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::quiet_NaN(),
                                      negative_nan()};
        return pool[pick(std::size(pool))];
    }

    std::string text_pool() {
        // Interned in an order that differs from the text order.
        static const char* pool[] = {"kz", "ka", "km", "k", "", "kzz", "kA", "k\xC3\xA9"};
        return pool[pick(std::size(pool))];
    }

    std::mt19937 rng_;
};

TEST(ValueKeyOrder, StrictWeakOrderOnRandomTriples) {
    KeyGenerator gen(14);
    ValueKeyLess less;
    for (int n = 0; n < 20000; ++n) {
        Value a = gen.any(), b = gen.any(), c = gen.any();
        SCOPED_TRACE(show(a) + " " + show(b) + " " + show(c));
        ASSERT_FALSE(less(a, a));
        ASSERT_EQ(key(a, b), -key(b, a));
        if (less(a, b) && less(b, c)) {
            ASSERT_TRUE(less(a, c));
        }
        // Neither key is less than the other, which is what an ordered container takes as
        // equality.
        const bool ab = !less(a, b) && !less(b, a);
        const bool bc = !less(b, c) && !less(c, b);
        if (ab && bc) {
            ASSERT_TRUE(!less(a, c) && !less(c, a));
        }
        // Incomparability is transitive in its contrapositive form too.
        if (less(a, c)) {
            // Take a = 1, b = NaN and c = 2: an order in which NaN equals every number has a < c
            // but neither a < b nor b < c, and fails here.
            ASSERT_TRUE(less(a, b) || less(b, c));
        }
    }
}

TEST(ValueKeyOrder, MapsFindEveryKeyTheyHold) {
    KeyGenerator gen(200);
    for (int m = 0; m < 400; ++m) {
        map_t map;
        std::vector<Value> inserted;
        for (int i = 0; i < 12; ++i) {
            // Odd rounds draw texts only. Twelve draws from eight texts must repeat some, so equal
            // keys are certain there.
            Value k = m % 2 ? gen.text() : gen.any();
            // emplace() keeps the first entry for a key. A repeated k is still put in inserted,
            // and the search below must reach the entry of its equal.
            map.emplace(k, IntValue(i));
            inserted.push_back(k);
        }
        for (const Value& k : inserted)
            ASSERT_NE(map.find(k), map.end()) << show(k);
        // Every pair of held keys is strictly ordered.
        for (auto i = map.begin(), j = std::next(i); j != map.end(); ++i, ++j)
            ASSERT_LT(value_key_compare(i->first, j->first), 0);
        // The set must drop the same duplicates as the map, or the sizes differ.
        std::set<Value, ValueKeyLess> set(inserted.begin(), inserted.end());
        ASSERT_EQ(set.size(), map.size());
    }
}

TEST(ValueKeyOrder, SortingStaysInBoundsAndSorts) {
    KeyGenerator gen(7);
    std::vector<Value> v;
    for (int i = 0; i < 3000; ++i)
        v.push_back(gen.any());
    // std::sort relies on a strict weak order; with an inconsistent one its behaviour is undefined
    // and it may run past the ends of v.
    std::sort(v.begin(), v.end(), ValueKeyLess());
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end(), ValueKeyLess()));
}

} // namespace
