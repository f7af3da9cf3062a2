// Reversal, prefixes and runs, character classes and "@explode", through the registry.
#include "Exp/Libraries/CollectionsTestSupport.h"

#include <cctype>

namespace {

using namespace ct;

class TabStringTest : public CollectionsTest {
protected:
    // Builds a two-argument predicate that compares the first characters of its arguments without
    // regard to case. It serves as the optional third argument of the prefix, suffix and
    // subsequence functions.
    Value same_letter() {
        return lambda("@same_letter", 2, [](_param_t& a) {
            return B(std::tolower(a[0]->get_ustring()[0]) == std::tolower(a[1]->get_ustring()[0]));
        });
    }
};

TEST_F(TabStringTest, Reverse) {
    // Reversal is shallow: the inner [2, 3] moves to the front but keeps its own order. A symbol
    // comes back as a string.
    check({
        {"@reverse", {T({I(1), T({I(2), I(3)})})}, T({T({I(2), I(3)}), I(1)})},
        {"@reverse", {symb("abc")}, S("cba")},
        {"@reverse", {S("")}, S("")},
        {"@reverse", {I(1)}, Value(), 1},
    });
    EXPECT_EQ(errors()[0], "Bad argument type in function call @reverse (got Int) [t16]");
}

TEST_F(TabStringTest, PrefixesSuffixesAndRuns) {
    const Value t5 = T({I(1), I(2), I(3), I(4), I(5)});
    const Value f = same_letter();
    // The first argument is the part looked for, the second the whole. Elements compare by numeric
    // value, so 1 matches 1.0. "@is_subsequence" wants a contiguous run and answers its position,
    // counted from 0: "bc" in "abcd" gives 1. An absent run gives -1, but a part longer than the
    // whole gives false.
    check({
        {"@is_prefix", {T({}), t5}, B(true)},
        {"@is_prefix", {t5, T({I(1)})}, B(false)},
        {"@is_prefix", {T({I(1), I(2)}), T({F(1.0), I(2), I(3)})}, B(true)},
        {"@is_suffix", {T({I(4), I(5)}), t5}, B(true)},
        {"@is_suffix", {T({I(3), I(5)}), t5}, B(false)},
        {"@is_prefix", {S("AB"), S("abc"), f}, B(true)},
        {"@is_prefix", {S("AB"), symb("abc")}, B(false)},
        {"@is_suffix", {symb("bc"), S("abc")}, B(true)},
        {"@is_subsequence", {S("bc"), S("abcd")}, I(1)},
        {"@is_subsequence", {S("cd"), S("abce")}, I(-1)},
        {"@is_subsequence", {S("abcdef"), S("abc")}, B(false)},
        {"@is_subsequence", {S(""), S("")}, I(0)},
        {"@is_subsequence", {T({I(2), I(3)}), t5}, I(1)},
        {"@is_subsequence", {S("CD"), S("abcd"), f}, I(2)},
    });
    // Both -1 and false are plain answers, so none of these rows may report.
    EXPECT_TRUE(errors().empty());
}

TEST_F(TabStringTest, PrefixArgumentChecks) {
    // It takes one argument where two are needed. The rows using it pass empty tabs or strings, so
    // the refusal has to come from the number of parameters and not from a comparison that fails.
    const Value unary = lambda("@unary", 1, [](_param_t&) { return B(true); });
    check({
        {"@is_prefix", {T({})}, Value(), 1},
        {"@is_subsequence", {T({}), T({}), T({}), T({})}, Value(), 1},
        {"@is_suffix", {T({}), T({}), T({})}, Value(), 1},
        {"@is_prefix", {T({}), T({}), unary}, Value(), 2},
        {"@is_subsequence", {S(""), S(""), unary}, Value(), 2},
        {"@is_prefix", {T({}), S("a")}, Value(), 1},
        {"@is_subsequence", {I(1), I(2)}, Value(), 1},
    });
    // The two rows that pass the unary function leave two reports apiece, the second naming the
    // function. That makes nine lines for seven rows.
    const std::vector<std::string> expected = {
        "@is_prefix: Bad arguments number in function call (2 or 3 expected, 1 provided) [t15b]",
        "@is_subsequence: Bad arguments number in function call (2 or 3 expected, 4 provided) "
        "[t16b]",
        "@is_suffix: bad argument 3: expect Fct got Tab (optional argument must be a function)",
        "Bad arguments in function call @is_prefix: optional third arg must be a binary function "
        "[t15d]",
        "Bad arguments: got function @unary",
        "Bad arguments in function call @is_subsequence: optional third arg must be a binary "
        "function [t16d]",
        "Bad arguments: got function @unary",
        "Bad argument type in function call @is_prefix (got Tab) [t16]",
        "Bad argument type in function call @is_subsequence (got Int) [t16]",
    };
    // Comparing the whole vector fixes the number and order of the reports as well as their text.
    EXPECT_EQ(errors(), expected);
}

TEST_F(TabStringTest, CharacterClasses) {
    // One accented letter in UTF-8, made of two bytes above 127. It must count neither as ASCII
    // nor as alphabetic.
    const std::string accented = "\xc3\xa9";
    // The answer is true when no character falls outside the class, which is why the empty string
    // passes. Neighbouring classes are told apart by their edges: a newline is space but not
    // blank, and a space is printable but not graphic. A symbol is refused, unlike in "@reverse".
    check({
        {"@char_is_digit", {S("0123")}, B(true)},
        {"@char_is_digit", {S("")}, B(true)},
        {"@char_is_digit", {S("12a")}, B(false)},
        {"@char_is_alpha", {S(accented)}, B(false)},
        {"@char_is_ascii", {S(accented)}, B(false)},
        {"@char_is_alnum", {S("a1Z")}, B(true)},
        {"@char_is_blank", {S(" \t")}, B(true)},
        {"@char_is_blank", {S("\n")}, B(false)},
        {"@char_is_space", {S(" \t\n\v\f\r")}, B(true)},
        {"@char_is_cntrl", {S("\x01\x7f")}, B(true)},
        {"@char_is_graph", {S("!~")}, B(true)},
        {"@char_is_graph", {S(" ")}, B(false)},
        {"@char_is_print", {S(" ~")}, B(true)},
        {"@char_is_punct", {S("!,.")}, B(true)},
        {"@char_is_punct", {S("a")}, B(false)},
        {"@char_is_lower", {S("ab")}, B(true)},
        {"@char_is_upper", {S("aB")}, B(false)},
        {"@char_is_xdigit", {S("09afAF")}, B(true)},
        {"@char_is_xdigit", {S("g")}, B(false)},
        {"@char_is_digit", {symb("1")}, Value(), 1},
    });
    // The blank at the end belongs to the message.
    EXPECT_EQ(errors()[0], "@char_is_digit: bad argument 1: expect String got Symb ");
}

TEST_F(TabStringTest, Explode) {
    const Value upper = lambda("@upper", 1, [](_param_t& a) {
        // The cast is needed because std::isupper is defined only for EOF and values that fit an
        // unsigned char.
        return B(std::isupper(static_cast<unsigned char>(a[0]->get_ustring()[0])));
    });
    // A separator stays at the head of the piece it opens, so "a,b,c" gives "a", ",b", ",c", and
    // one at the very start opens no extra piece. Indices are cut positions: 2 and 4 split
    // "abcdef" into "ab", "cd", "ef". Cuts at 0, repeated cuts and cuts past the end add no empty
    // piece, and 2.9 cuts at 2. With no second argument the characters are split, while an empty
    // separator keeps the string whole.
    check({
        {"@explode", {S("")}, T({})},
        {"@explode", {S(""), S(",")}, T({})},
        {"@explode", {S("abc")}, T({S("a"), S("b"), S("c")})},
        {"@explode", {S("abc"), S("")}, T({S("abc")})},
        {"@explode", {S("a,b,c"), S(",")}, T({S("a"), S(",b"), S(",c")})},
        {"@explode", {S(",a"), symb(",")}, T({S(",a")})},
        {"@explode", {S("a,,b"), S(",")}, T({S("a"), S(","), S(",b")})},
        {"@explode", {S(";x;y"), S(";")}, T({S(";x"), S(";y")})},
        {"@explode", {S("abcdef"), T({I(2), I(4)})}, T({S("ab"), S("cd"), S("ef")})},
        {"@explode", {S("abc"), T({I(0), I(1), I(1), I(9)})}, T({S("a"), S("bc")})},
        {"@explode", {S("abc"), T({F(2.9)})}, T({S("ab"), S("c")})},
        {"@explode", {S("abc"), T({})}, T({S("abc")})},
        {"@explode", {S("a-b_c"), T({S("-"), symb("_")})}, T({S("a"), S("-b"), S("_c")})},
        {"@explode", {S("aXbYc"), upper}, T({S("a"), S("Xb"), S("Yc")})},
        {"@explode", {S("abc"), T({I(1), S("x")})}, Value(), 1},
        {"@explode", {S("abc"), T({I(2), I(1)})}, Value(), 1},
        {"@explode", {S("abc"), T({I(-1)})}, Value(), 1},
        {"@explode", {I(12)}, Value(), 1},
        {"@explode", {symb("ab")}, Value(), 1},
        {"@explode", {S("a"), S("b"), S("c")}, Value(), 1},
        {"@explode", {S("a"), I(1)}, Value(), 1},
    });
    // A negative index gets the same message as descending indices, hence the repeated entry.
    const std::vector<std::string> expected = {
        "@explode: bad second argument: it must be a tab of integers or a tab of string",
        "@explode: bad second argument: if it is a tab of indices, they must be given in "
        "ascending order",
        "@explode: bad second argument: if it is a tab of indices, they must be given in "
        "ascending order",
        "@explode: bad argument 1: expect String got Int ",
        "@explode: bad argument 1: expect String got Symb ",
        "@explode: bad argument numbers: 1 or 2 expected, 3 provided",
        "@explode: bad argument type: second argument must be a string, a tab or a predicate, got "
        "Int",
    };
    EXPECT_EQ(errors(), expected);
}

} // namespace
