// Regular expressions, through the registry.
#include "Exp/Libraries/CollectionsTestSupport.h"

#include <thread>

namespace {

using namespace ct;

// Exercises matching, searching and splitting by regular expressions, and the expressions that
// "@r_compile" keeps under a key. The first argument of a match is looked up as a key before it is
// read as a pattern, so a string key hides the pattern of the same text. Kept expressions are
// shared between threads, and each test here uses keys that the others do not.
class TabRegexTest : public CollectionsTest {};

TEST_F(TabRegexTest, MatchSearchAndFindall) {
    // "@r_match" must cover the whole text, so "a+" fails on "aab". A result holds the groups if
    // the pattern has any, with "" for a group that took no part, and else the whole match.
    // "@r_search" adds the text before and after. "@r_findall" alternates the text between matches
    // with a tab for each match and ends with the rest, even when it is empty. No match gives
    // false and no error.
    check({
        {"@r_match", {S("(a)(b)?"), S("a")}, T({S("a"), S("")})},
        {"@r_match", {S("a+"), S("aaa")}, T({S("aaa")})},
        {"@r_match", {symb("a+"), S("aab")}, B(false)},
        {"@r_search", {S("b+"), S("abbc")}, T({S("a"), S("bb"), S("c")})},
        {"@r_search", {S("(b)(c)"), S("abcd")}, T({S("a"), S("b"), S("c"), S("d")})},
        {"@r_search", {S("z"), S("abc")}, B(false)},
        {"@r_findall", {S("b"), S("abcb")}, T({S("a"), T({S("b")}), S("c"), T({S("b")}), S("")})},
        {"@r_findall", {S("z"), S("abc")}, B(false)},
    });
    EXPECT_TRUE(errors().empty());
}

TEST_F(TabRegexTest, KeptExpressionsAreFoundByAnEqualKey) {
    check({
        {"@r_compile", {I(101), S("x+")}, I(101)},
        {"@r_match", {I(101), S("xx")}, T({S("xx")})},
        {"@r_match", {F(101.0), S("xx")}, T({S("xx")})},
        {"@r_compile", {S("kept key"), S("y")}, S("kept key")},
        // A string equal to a kept key stands for the kept expression, not for itself.
        {"@r_match", {S("kept key"), S("y")}, T({S("y")})},
        // A pattern the library refuses leaves the earlier expression in place.
        {"@r_compile", {I(101), S("(x")}, Value(), 2},
        {"@r_match", {I(101), S("xx")}, T({S("xx")})},
        {"@r_match", {I(102), S("xx")}, Value(), 1},
        {"@r_match", {S("(x"), S("xx")}, Value(), 2},
        {"@r_match", {S("x"), symb("x")}, Value(), 1},
        {"@r_compile", {I(103), I(1)}, Value(), 1},
    });
    // A refused pattern reports two errors. The second, at positions 1 and 4, is copied from the
    // actual list, so this comparison fixes only its place; the text at position 1 is checked in
    // part below.
    const std::vector<std::string> expected = {
        "bad regexp '(x'",
        errors()[1],
        "Bad arguments type in function call @r_match : first arg must be a string or a key "
        "given in a previous @regexp call (got Int)",
        "bad regexp '(x'",
        errors()[4],
        "@r_match: bad argument 2: expect String got Symb ",
        "@r_compile: bad argument 2: Int is not the expected type ",
    };
    EXPECT_EQ(errors(), expected);
    EXPECT_EQ(errors()[1].rfind("@r_compile: ", 0), 0u);
    EXPECT_NE(errors()[1].find("(err code: "), std::string::npos);
}

TEST_F(TabRegexTest, TheGrammarVariableChoosesTheGrammar) {
    // In the POSIX basic grammar "+" is an ordinary character.
    set_global("$regexp_syntax", S("basic"));
    // The match succeeds only if "+" stands for itself.
    check({{"@r_match", {S("a+"), S("a+")}, T({S("a+")})}});
    set_global("$regexp_syntax", S("no such grammar"));
    // An unknown grammar name falls back to one where "+" repeats. The pattern text is the same as
    // before, so an expression compiled under the earlier grammar must not be used again here.
    check({{"@r_match", {S("a+"), S("aa")}, T({S("aa")})}});
}

// The matcher recurses per character and per state: a text too long for the pattern is
// refused, the longest accepted ones are matched without exhausting any stack, also from
// a thread with a small stack.
TEST_F(TabRegexTest, LongTextsAreBounded) {
    const std::string long_text(100000, 'a');
    check({
        {"@r_match", {S("(a|b)*"), S(long_text)}, Value(), 1},
        {"@r_compile", {I(104), S(std::string(100000, '('))}, Value(), 2},
    });
    EXPECT_EQ(errors()[0], "@r_match: a text of 100000 bytes is too long for this regular "
                           "expression (at most 74897)");
    // The limit depends on the pattern: the second one, with more groups, accepts a shorter text.
    // The loop tries the exact limit, which must match, and one byte more, which must give the
    // undefined value. The first group holds its last repetition, a single "a".
    struct Case {
        std::string pattern;
        size_t longest;
        const char* last_group;
    } cases[] = {{"(a|b)*", 74897, "a"}, {"((a|b)(c)?)*", 40328, "a"}};
    // A failed ASSERT_TRUE returns from the lambda only, so the join below is still reached.
    std::thread small_stack([&] {
        for (const Case& c : cases) {
            Value r = call("@r_match", {S(c.pattern), S(std::string(c.longest, 'a'))});
            ASSERT_TRUE(r->is<TabValue>()) << c.pattern;
            EXPECT_EQ(elements(r)[0]->get_ustring(), c.last_group);
            EXPECT_TRUE(call("@r_match", {S(c.pattern), S(std::string(c.longest + 1, 'a'))})
                            ->is<UndefValue>());
        }
        // Two thousand nested groups must still compile on this thread; success gives the key
        // back.
        Value deep =
            call("@r_compile", {I(105), S(std::string(2000, '(') + std::string(2000, ')'))});
        EXPECT_EQ(deep->get_int(), 105);
    });
    small_stack.join();
}

// Several instances compile and match at once through the one cache.
TEST_F(TabRegexTest, TheCacheIsSharedSafelyBetweenThreads) {
    const FunctionDefinition* compile = function("@r_compile");
    const FunctionDefinition* match = function("@r_match");
    std::vector<std::thread> threads;
    // One slot for each thread, made before any thread starts, so the counters need no lock.
    std::vector<int> matched(4, 0);
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([=, &matched] {
            for (int i = 0; i < 100; ++i) {
                // The threads keep replacing the expression under one key, but "a*" and "a+" both
                // match "aa", so the result does not depend on whose compile came last. If the key
                // were ever missing, "shared" would be read as a pattern and "aa" would not match
                // it.
                local_pack<> c(2);
                (*c)[0] = S("shared");
                (*c)[1] = S(i % 2 ? "a+" : "a*");
                compile->apply(*c);
                local_pack<> m(2);
                (*m)[0] = S("shared");
                (*m)[1] = S("aa");
                if (match->apply(*m)->is<TabValue>()) ++matched[k];
            }
        });
    // The counts may be read only after every thread has been joined.
    for (auto& t : threads)
        t.join();
    for (int m : matched)
        EXPECT_EQ(m, 100);
}

} // namespace
