/*
 * Checks the helpers that store, unquote, cut and compare text, and the object that prints
 * indentation. Stored texts are compared by address, since equal texts must yield one pointer in
 * whichever thread asks. The parsing helpers are checked on short inputs with their exact results,
 * and the indentation through both its level and what it streams.
 */
#include "Base/TextUtils.h"
#include "Base/Tabulation.h"
#include "Platform/Max/ext_console.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

namespace {

TEST(TextUtilsTest, StringStoreKeepsOneAddressPerText) {
    const std::string* a = uniq("file.txt");
    EXPECT_EQ(a, uniq(std::string("file.txt")));
    EXPECT_NE(a, uniq("other.txt"));
    EXPECT_EQ(*a, "file.txt");
}

TEST(TextUtilsTest, StoredTextsAreSharedByEveryThread) {
    // Threads store overlapping names; the recent texts of each thread must never hand
    // out a text that differs from the name asked, nor a second copy of it.
    constexpr int threads = 6, names = 2000;
    // Rows are sized before the threads start and each thread writes only its own, so the results
    // need no lock.
    std::vector<std::vector<const std::string*>> seen(threads,
                                                      std::vector<const std::string*>(names));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t, &seen] {
            for (int round = 0; round < 3; ++round)
                for (int i = 0; i < names; ++i) {
                    // 7 and 2000 share no factor, so each round visits every name once and leaves
                    // no null entry. The offset starts thread 1 at name 131 while thread 0 starts
                    // at 0.
                    int n = (i * 7 + t * 131) % names;
                    std::string name = "shared_name_" + std::to_string(n);
                    const std::string* stored = uniq(std::string_view(name));
                    if (*stored != name) ADD_FAILURE() << *stored << " for " << name;
                    seen[t][n] = stored;
                }
        });
    for (auto& w : workers)
        w.join();
    for (int t = 1; t < threads; ++t)
        EXPECT_EQ(seen[t], seen[0]);
    // a view into a longer text stores only the viewed part
    const std::string text = "abc_def";
    EXPECT_EQ(uniq(std::string_view(text).substr(0, 3)), uniq("abc"));
}

TEST(TextUtilsTest, NormalizeString) {
    // The inputs are escaped for C++ as well: the first one reads "a\"b" with its outer quotes,
    // and comes out as a"b.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"\"a\\\"b\"", "a\"b"}, {"a\\\"b", "a\"b"}, {"\\q", "q"}, {"x\\ty\\nz\\\\", "x\ty\nz\\"},
        {"\"\"", ""},           {"ab\"", "ab"}, // a closing quote is dropped
        {"a\"b", "a\"b"},                       // an inner quote is kept
        {"end\\", "end\\"},                     // a trailing backslash stands for itself
    };
    for (auto& c : cases)
        EXPECT_EQ(normalize_string(c.in), c.out) << c.in;
}

TEST(TextUtilsTest, NormalizeStringWarnsOnTypographicQuotes) {
    host_console::Capture capture;
    EXPECT_EQ(normalize_string("\xE2\x80\x9Cx\xE2\x80\x9D"), "\xE2\x80\x9Cx\xE2\x80\x9D");
    EXPECT_EQ(capture.texts().size(), 4u); // two lines per mark
    capture.clear();
    EXPECT_EQ(normalize_string("\\\xE2\x80\x9C"), "\xE2\x80\x9C"); // escaped: no warning
    // This dash shares its first two bytes with the quotes, so only the third byte tells them
    // apart. The literal is split because the d and a of "dash" are hex digits and would join the
    // escape.
    normalize_string("em\xE2\x80\x94"
                     "dash");
    EXPECT_TRUE(capture.texts().empty());
}

TEST(TextUtilsTest, Labels) {
    // A label ends at a semicolon, a blank or a double slash. A lone slash stays along with the
    // character after it, so "a/ b" comes through whole while "a/b c" is cut at its space.
    struct Case {
        const char *in, *out;
    } cases[] = {{"intro; comment", "intro"},
                 {"L1//x", "L1"},
                 {"a/b c", "a/b"},
                 {"a/ b", "a/ b"},
                 {"ab/", "ab/"},
                 {"", ""},
                 {"x\ty", "x"}};
    for (auto& c : cases) {
        // The label comes back as an array the caller must free, hence the array form of
        // unique_ptr.
        std::unique_ptr<char[]> label(labelfrom(c.in));
        EXPECT_STREQ(label.get(), c.out) << c.in;
    }
}

TEST(TextUtilsTest, InclusionDirectives) {
    EXPECT_EQ(end_prefix("@INSERT_ONCE file"), 12u);
    // A keyword with nothing after it is no directive and gives 0, yet what follows need not be a
    // blank: "@inserted" gives 7.
    EXPECT_EQ(end_prefix("@insert"), 0u);
    EXPECT_EQ(end_prefix("#include x"), 8u);
    EXPECT_EQ(end_prefix("@inserted"), 7u);
    EXPECT_EQ(file_from_line("@insert  \"my file.score\"  \n", "/d/"), "/d/my file.score");
    EXPECT_EQ(file_from_line("@insert /abs/f.txt", "/d/"), "/abs/f.txt");
    EXPECT_EQ(var_from_line("@insert $f"), "$f");
    EXPECT_EQ(var_from_line("@insert f"), "");
    EXPECT_EQ(var_from_line("@insert $f \t\n"), "$f");
}

TEST(TextUtilsTest, CaseInsensitiveOrder) {
    EXPECT_TRUE(case_insensitive_less("abc", "ABD"));
    // Texts that differ only in case are equal, so neither is less, as a strict order requires.
    EXPECT_FALSE(case_insensitive_less("ABC", "abc"));
    EXPECT_TRUE(comp_char('Q', 'q'));
}

TEST(TextUtilsTest, EnumerationNames) {
    EXPECT_STREQ(enum2string(TimerPolicy::virtual_time_timer), "Virtual-time-timer");
    EXPECT_EQ(enum2string(static_cast<TimerPolicy>(9)), nullptr);
    EXPECT_STREQ(enum2string(static_cast<AudioInput>(3)), "audio+feedback");
    EXPECT_STREQ(enum2string(static_cast<AudioBuffer>(2)), "dynamic-host-buffer-size");
    EXPECT_STREQ(enum2string(MessagePolicy::async_from_timer_thread), "async from timer thread");
}

TEST(TextUtilsTest, ColumnOfAStringStream) {
    std::ostringstream a, b;
    a << "ab\ncd";
    b << "abc";
    // The newline itself is counted: "\ncd" makes 3, the same as "abc" with no newline at all.
    EXPECT_EQ(char_since_endl(a), 3);
    EXPECT_EQ(char_since_endl(b), 3);
    std::ostream nobuf(nullptr);
    EXPECT_EQ(char_since_endl(nobuf), -1);
}

TEST(TabulationTest, LevelsWrapAndMarksShowOnce) {
    Tabulation t(100);
    ++t;
    EXPECT_EQ(t.level, 0);
    --t;
    // Going down does not stop at 0; a negative level prints nothing.
    EXPECT_EQ(t.level, -1);
    std::ostringstream os;
    os << t;
    EXPECT_EQ(os.str(), "");

    Tabulation m(1, true);
    m += LT_FOLLOWED_BY; // level 2, mark shown once
    std::ostringstream first, second;
    // Printing uses up the mark, so the order of these two lines matters: the mark takes the place
    // of the last bar once, then the bar returns.
    first << m;
    second << m;
    EXPECT_EQ(first.str(), "|   ==> ");
    EXPECT_EQ(second.str(), "|   |   ");

    Tabulation e(0);
    e += LT_ENDED_BY;
    std::ostringstream ended;
    ended << e;
    EXPECT_EQ(ended.str(), "+=> ");
    // Columns here are five characters wide, against four when streamed.
    EXPECT_EQ(Tabulation(2).spaces_with_columns(), "|    |    ");
    EXPECT_EQ((Tabulation(3, true, LT_FOLLOWED_BY) + 1).level, 4);
    Tabulation big(99);
    // The excess is not carried over: 99 + 5 restarts at 0.
    big += 5;
    EXPECT_EQ(big.level, 0);
}

} // namespace
