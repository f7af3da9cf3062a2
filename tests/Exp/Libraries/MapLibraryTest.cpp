// The map library, called by name through the registry.
#include "Exp/Libraries/CollectionsTestSupport.h"

namespace {

using namespace ct;

class MapLibraryTest : public CollectionsTest {};

TEST_F(MapLibraryTest, ListsVectorsAndIntegerKeys) {
    // `holes` lacks key 3, so it is integer-indexed but not a list. `words` has the keys 1 and 2,
    // which makes it a list, but its String value keeps it from being a vector. The empty map
    // passes the three tests, and a vector may mix Ints and Floats.
    const Value holes = M({{I(1), I(5)}, {I(2), I(6)}, {I(4), I(7)}});
    const Value words = M({{I(1), I(5)}, {I(2), S("x")}});
    check({
        {"@is_integer_indexed", {M({})}, B(true)},
        {"@is_list", {M({})}, B(true)},
        {"@is_vector", {M({})}, B(true)},
        {"@is_integer_indexed", {holes}, B(true)},
        {"@is_list", {holes}, B(false)},
        {"@is_list", {words}, B(true)},
        {"@is_vector", {words}, B(false)},
        {"@is_vector", {M({{I(1), F(0.5)}, {I(2), I(3)}})}, B(true)},
        {"@is_integer_indexed", {M({{S("a"), I(1)}})}, B(false)},
        {"@is_list", {T({})}, Value(), 1},
        {"@is_list", {M({}), M({})}, Value(), 1},
    });
    // The reports are in row order: first the Tab argument, then the call with two maps.
    EXPECT_EQ(errors()[0], "Bad argument 1 type in function @is_list (got Tab)");
    EXPECT_EQ(errors()[1], "@is_list: bad argument numbers: 1 expected, 2 provided");
}

TEST_F(MapLibraryTest, ShiftsMergesCompositionsAndReversals) {
    const Value list = M({{I(1), I(5)}, {I(2), I(6)}, {I(3), I(7)}});
    // A shift of 2.9 counts as 2 and drops the String key. In a merge the first map wins.
    // Composition joins on key 2, giving 20 to 30. Concatenation renumbers the second map after
    // the first, and refuses keys 1 and 3 because of the gap. Reversal sends key k to n + 1 - k,
    // so a lone key 5 becomes 1 + 1 - 5 = -3. The last rows collect inner maps under their value
    // at key 1, skip an empty inner map, and stop at the first value that is not a map.
    check({
        {"@shift_map", {M({{I(1), I(5)}, {S("a"), I(6)}}), F(2.9)}, M({{I(3), I(5)}})},
        {"@merge",
         {M({{I(1), I(5)}}), M({{I(1), I(6)}, {I(2), I(7)}})},
         M({{I(1), I(5)}, {I(2), I(7)}})},
        {"@map_compose",
         {M({{I(1), I(10)}, {I(2), I(20)}}), M({{I(2), I(30)}, {I(3), I(40)}})},
         M({{I(20), I(30)}})},
        {"@map_concat", {M({}), M({})}, M({})},
        {"@map_concat",
         {M({{I(1), I(5)}}), M({{I(1), I(8)}, {I(2), I(9)}})},
         M({{I(1), I(5)}, {I(2), I(8)}, {I(3), I(9)}})},
        {"@map_concat", {M({{I(1), I(5)}, {I(3), I(6)}}), M({})}, Value(), 1},
        {"@map_reverse", {list}, M({{I(1), I(7)}, {I(2), I(6)}, {I(3), I(5)}})},
        {"@map_reverse", {M({{I(5), I(1)}})}, M({{I(-3), I(1)}})},
        {"@domain", {list}, T({I(1), I(2), I(3)})},
        {"@range", {M({{I(1), I(5)}, {I(2), I(5)}})}, T({I(5), I(5)})},
        {"@listify", {M({{S("a"), I(5)}, {S("b"), I(6)}})}, M({{I(1), I(5)}, {I(2), I(6)}})},
        {"@odei_map_function",
         {M({{I(1), M({{I(1), I(8)}, {I(2), I(5)}})}, {I(2), I(7)}, {I(3), M({{I(1), I(9)}})}})},
         M({{I(8), M({{I(1), I(8)}, {I(2), I(5)}})}})},
        {"@odei_map_function", {M({{I(1), I(7)}})}, M({})},
        {"@odei_map_function",
         {M({{I(1), M({})}, {I(2), M({{I(1), I(4)}})}})},
         M({{I(4), M({{I(1), I(4)}})}})},
    });
    EXPECT_EQ(errors()[0], "Bad argument concat: vectors are expected");
}

TEST_F(MapLibraryTest, FunctionsAppliedToKeysAndValues) {
    // With @zero the three keys collide on 0 and the last pair visited, with value 7, is the one
    // kept.
    const Value zero = lambda("@zero", 1, [](_param_t&) { return I(0); });
    const Value twice = lambda("@twice", 1, [](_param_t& a) { return I(a[0]->get_int() * 2); });
    // @select_map passes the key and the value; this predicate looks at the key alone.
    const Value odd_key = lambda("@odd_key", 2, [](_param_t& a) { return B(a[0]->get_int() % 2); });
    const Value m = M({{I(1), I(5)}, {I(2), I(6)}, {I(3), I(7)}});
    // A tab can stand in for the function in @mapval: the value is used as an index from 0, so 5,
    // 6 and 7 pick 4, 3 and 2. An Int can't be applied and is reported.
    check({
        {"@gshift_map", {m, zero}, M({{I(0), I(7)}})},
        {"@gshift_map", {m, twice}, M({{I(2), I(5)}, {I(4), I(6)}, {I(6), I(7)}})},
        {"@select_map", {m, odd_key}, M({{I(1), I(5)}, {I(3), I(7)}})},
        {"@mapval", {m, twice}, M({{I(1), I(10)}, {I(2), I(12)}, {I(3), I(14)}})},
        {"@mapval",
         {m, T({I(9), I(8), I(7), I(6), I(5), I(4), I(3), I(2)})},
         M({{I(1), I(4)}, {I(2), I(3)}, {I(3), I(2)}})},
        {"@mapval", {m, I(1)}, Value(), 1},
        {"@mapval", {T({}), twice}, Value(), 1},
        {"@merge", {m, T({})}, Value(), 1},
        {"@domain", {T({})}, Value(), 1},
    });
    EXPECT_EQ(errors()[0], "Bad argument 2 in function @mapval (got Int)");
    EXPECT_EQ(errors()[1], "Bad argument 1 in function @mapval (got Tab): a map is expected");
    EXPECT_EQ(errors()[2], "@merge: Bad argument (got Map and Tab): maps are expected");
    EXPECT_EQ(errors()[3], "Bad argument type in function call @domain (expect map, got Tab) "
                           "[baf9a]");
}

TEST_F(MapLibraryTest, AddPairChangesTheSharedMap) {
    const Value m = M({{I(1), I(5)}});
    // The copy shares its storage with m, so it shows whether the pair was added in place. The
    // returned map is that same storage too.
    const Value same_map = m;
    Value r = call("@add_pair", {m, S("k"), I(9)});
    EXPECT_EQ(show(same_map), show(M({{I(1), I(5)}, {S("k"), I(9)}})));
    EXPECT_EQ(r->as<MapValue>()->val, m->as<MapValue>()->val);
    // The Float 1.0 finds the Int key 1: its value changes from 5 to 7 and no new pair appears.
    call("@add_pair", {m, F(1.0), I(7)});
    EXPECT_EQ(show(same_map), show(M({{I(1), I(7)}, {S("k"), I(9)}})));
    check({
        {"@add_pair", {T({}), I(1), I(2)}, Value(), 1},
        {"@add_pair", {m, I(1)}, Value(), 1},
    });
    EXPECT_EQ(errors()[0], "Bad argument: @insert(x, ...) expects x to be map, not a 'Tab'");
    EXPECT_EQ(errors()[1], "Bad arguments number in @add_pair function call @add_pair (2 "
                           "provided)  [m1]");
}

// A function applied to the pairs may change the map it walks.
TEST_F(MapLibraryTest, AFunctionThatChangesTheMapItWalks) {
    const Value m = M({{I(1), I(5)}, {I(2), I(6)}});
    // @mapval passes the value, so the added keys are 105 and 106. The result must still hold just
    // the two pairs present at the start, while m itself ends with four. Walking the live map
    // instead could meet the new pairs or a moved entry.
    const Value grow = lambda("@grow", 1, [this, m](_param_t& a) {
        call("@add_pair", {m, I(a[0]->get_int() + 100), I(0)});
        return a[0];
    });
    check({{"@mapval", {m, grow}, M({{I(1), I(5)}, {I(2), I(6)}})}});
    EXPECT_EQ(entries(m).size(), 4u);
}

} // namespace
