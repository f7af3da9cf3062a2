// Adding, removing, finding and counting elements, through the registry.
#include "Exp/Libraries/CollectionsTestSupport.h"

namespace {

using namespace ct;

// Exercises the lookups, which leave their argument alone, and the edits, which change a tab,
// string or map in place. Lookups compare by value across kinds, so 1 equals 1.0 and a string
// equals a symbol of the same text. The edit tests keep a second Value on the same tab, or look at
// the argument again afterwards, to see that the change reached the shared data.
class TabSearchTest : public CollectionsTest {};

TEST_F(TabSearchTest, MembersOccurrencesAndCounts) {
    const Value hello = S("hello");
    const Value m = M({{I(1), I(7)}, {I(2), S("x")}, {I(3), I(7)}});
    // In a map the values are searched, not the keys: 2 is a key of m and still no member.
    // "@occurs" gives an index, or -1 if there is none; for a map it gives the key, or the
    // undefined value. In a string only a single character can be found, so "ll" does not occur in
    // "hello".
    check({
        {"@member", {T({I(1), F(2.0)}), I(2)}, B(true)},
        {"@member", {T({I(1)}), S("1")}, B(false)},
        {"@member", {m, S("x")}, B(true)},
        {"@member", {m, I(2)}, B(false)},
        {"@member", {hello, symb("e")}, B(true)},
        {"@member", {hello, S("el")}, B(false)},
        {"@occurs", {T({S("a"), symb("b")}), S("b")}, I(1)},
        {"@occurs", {T({I(1)}), I(2)}, I(-1)},
        {"@occurs", {m, I(7)}, I(1)},
        {"@occurs", {m, I(8)}, Value()},
        {"@occurs", {hello, S("l")}, I(2)},
        {"@occurs", {hello, S("ll")}, I(-1)},
        {"@count", {T({I(1), F(1.0), I(2)}), I(1)}, I(2)},
        {"@count", {m, F(7.0)}, I(2)},
        {"@count", {hello, S("l")}, I(2)},
        {"@count", {hello, I(3)}, I(0)},
        {"@count", {I(3), I(3)}, Value(), 1},
        {"@count", {T({})}, Value(), 1},
    });
    EXPECT_EQ(errors()[0], "Bad argument type in function call @count: expect a tab or a string, "
                           "got a Int [t4]");
}

TEST_F(TabSearchTest, FindAppliesThePredicateUntilTheFirstHit) {
    // Records the index passed to the predicate at each call, to show where the search stops.
    std::vector<long> seen;
    const Value above5 = lambda("@above5", 2, [&seen](_param_t& a) {
        seen.push_back(a[0]->get_int());
        return B(a[1]->get_double() > 5);
    });
    const Value is_l =
        lambda("@is_l", 2, [](_param_t& a) { return B(a[1]->get_ustring() == "l"); });
    const Value key_is_b = lambda("@key_is_b", 2, [](_param_t& a) {
        return B(a[0]->is<StringValue>() && a[0]->get_ustring() == "b");
    });
    // The predicate gets the index or key first and the element second. The result is the index or
    // -1, and for a map the key or the undefined value. A second argument that is no function is
    // refused even when the map is empty.
    check({
        {"@find", {T({I(5), I(6), I(7)}), above5}, I(1)},
        {"@find", {T({}), above5}, I(-1)},
        {"@find", {S("hello"), is_l}, I(2)},
        {"@find", {S("abc"), is_l}, I(-1)},
        {"@find", {M({{S("a"), I(1)}, {S("b"), I(2)}}), key_is_b}, S("b")},
        {"@find", {M({}), key_is_b}, Value()},
        {"@find", {T({I(1)}), I(3)}, Value(), 1},
        {"@find", {S("a"), I(3)}, Value(), 1},
        {"@find", {M({}), S("f")}, Value(), 1},
    });
    // In [5, 6, 7] the element 6 is the first above 5, so index 2 is never tried, and the empty
    // tab adds no call.
    EXPECT_EQ(seen, (std::vector<long>{0, 1}));
    EXPECT_EQ(errors()[0], "Bad arguments in function find_index: expect a funct, got a Int [t5]");
    EXPECT_EQ(errors()[1], "Bad arguments in function find_index: expect a funct, got a Int [t5b]");
    EXPECT_EQ(errors()[2],
              "Bad arguments in function find_index: expect a funct, got a String [t5c]");
}

TEST_F(TabSearchTest, ConcatPushFrontAndResize) {
    const Value t = T({I(1), I(2)});
    const Value u = T({I(3)});
    check({
        {"@concat", {t, u}, T({I(1), I(2), I(3)})},
        {"@concat", {t, I(3)}, Value(), 1},
    });
    // "@concat" builds a new tab; its first argument keeps its two elements.
    EXPECT_EQ(show(t), show(T({I(1), I(2)})));
    EXPECT_EQ(errors()[0], "@concat: bad argument 2: expect Tab got Int ");

    const Value shared = t;
    call("@push_front", {t, I(0)});
    EXPECT_EQ(show(shared), show(T({I(0), I(1), I(2)})));
    // Growing fills the new places with undefined values; shrinking below cuts from the end.
    call("@resize", {t, I(5)});
    EXPECT_EQ(show(shared), show(T({I(0), I(1), I(2), Value(), Value()})));
    call("@resize", {t, I(1)});
    EXPECT_EQ(show(shared), show(T({I(0)})));
    // A refused size reports an error and still returns the tab, unchanged. The float 2.0 is
    // refused although it is whole, and so are a negative size and a very large one.
    check({
        {"@resize", {t, F(2.0)}, T({I(0)}), 1},
        {"@resize", {t, I(-1)}, T({I(0)}), 1},
        {"@resize", {t, I(1L << 40)}, T({I(0)}), 1},
        {"@resize", {t, I(0)}, T({})},
        {"@push_front", {I(1), I(0)}, Value(), 1},
    });
    EXPECT_EQ(errors()[1], "Int expected in @resize function.");
}

TEST_F(TabSearchTest, RemoveInPlace) {
    const Value t = T({I(1), I(2), I(3)});
    const Value text = S("abc");
    const Value m = M({{I(1), I(5)}, {S("k"), I(6)}});
    // The first row leaves t with two elements, so index 2, valid at the start, is out of range
    // further down. A float index is cut to its whole part, 1.5 to 1. A key that the map lacks is
    // no error and changes nothing.
    check({
        {"@remove", {t, I(1)}, T({I(1), I(3)})},
        {"@remove", {text, F(1.5)}, S("ac")},
        {"@remove", {m, S("k")}, M({{I(1), I(5)}})},
        {"@remove", {m, T({})}, M({{I(1), I(5)}})},
        {"@remove", {t, I(-1)}, Value(), 1},
        {"@remove", {t, I(2)}, Value(), 1},
        {"@remove", {t, S("0")}, Value(), 1},
        {"@remove", {I(1), I(0)}, Value(), 1},
    });
    // The refused calls must leave the tab as the first row made it.
    EXPECT_EQ(show(t), show(T({I(1), I(3)})));
    EXPECT_EQ(text->get_ustring(), "ac");
    EXPECT_EQ(errors()[0], "Bad argument 2 in function @remove (got -1): out of range [t68]");
    EXPECT_EQ(errors()[2], "Bad argument 2 in function @remove (got String): an int is expected "
                           "[t67]");
    EXPECT_EQ(errors()[3], "Bad argument 1 in function @remove: expect tab or map but got Int "
                           "[t66]");
}

} // namespace
