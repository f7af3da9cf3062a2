// Interned identifiers. The tables are process-wide: other tests intern
// too, so numbers are checked relative to the previous new text; the very first number
// given in the process is recorded by the tables themselves.
#include "Exp/Values/UniqueIdentifier.h"

#include "Base/Error.h"
#include "Platform/Max/ext_console.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

using host_console::Capture;
using host_console::LineKind;

namespace {
// A text no other test interns.
std::string fresh(const std::string& what) {
    static std::atomic<int> n{0};
    return "uid_test_" + what + "_" + std::to_string(n++);
}
} // namespace

TEST(UniqueIdentifier, TheFirstNumberEverGivenIs11) {
    (void)unique_id(fresh("first"));
    EXPECT_EQ(UniqueIdentifier::first_number_given(), 11u);
}

TEST(UniqueIdentifier, NewTextsAreNumberedOneApart) {
    std::string a = fresh("a"), b = fresh("b");
    UniqueIdentifier ua = unique_id(a);
    UniqueIdentifier ub = unique_id(b);
    EXPECT_EQ(ub.number(), ua.number() + 1);
    EXPECT_EQ(unique_id(a), ua);
    EXPECT_EQ(UniqueIdentifier(a), ua);
    EXPECT_EQ(UniqueIdentifier(b.c_str()), ub);
    EXPECT_GE(ua.number(), 11u);
    EXPECT_EQ(uid2string(ua), a);
    EXPECT_EQ(ub.str(), b);
    EXPECT_EQ(std::hash<UniqueIdentifier>()(ua), ua.number());
    EXPECT_LT(ua, ub);
}

TEST(UniqueIdentifier, String2uidNeverInterns) {
    std::string before = fresh("before"), never = fresh("never");
    UniqueIdentifier u = unique_id(before);
    EXPECT_EQ(string2uid(never), 0u);
    EXPECT_EQ(string2uid(before), u.number());
    // The text looked up was not interned: the next new text gets the next number.
    EXPECT_EQ(unique_id(never).number(), u.number() + 1);
}

TEST(UniqueIdentifier, NullTextsGiveZero) {
    EXPECT_TRUE(unique_id(static_cast<const std::string*>(nullptr)).is_none());
    EXPECT_TRUE(unique_id(static_cast<const char*>(nullptr)).is_none());
    EXPECT_TRUE(UniqueIdentifier(static_cast<const char*>(nullptr)).is_none());
    EXPECT_EQ(UniqueIdentifier().number(), 0u);
    std::string s = fresh("pointer");
    EXPECT_EQ(unique_id(&s), unique_id(s));
}

TEST(UniqueIdentifier, UnregisteredNumbersReport) {
    reset_global_error_counter();
    Capture capture;
    EXPECT_EQ(uid2string(UniqueIdentifier()), "<Internal Error: Unregistered Symbol>");
    UniqueIdentifier last = unique_id(fresh("last"));
    const std::string& beyond = uid2string(UniqueIdentifier::from_number(last.number() + 1000000));
    EXPECT_EQ(beyond, "<Internal Error: Unregistered Symbol>");
    auto errors = capture.texts(LineKind::error);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "Error: unregistered name 0");
    EXPECT_EQ(errors[1], "Error: unregistered name " + std::to_string(last.number() + 1000000));
    EXPECT_EQ(get_global_error_counter(), 2);
}

TEST(UniqueIdentifier, TheEmptyTextIsInternedLikeAnyOther) {
    UniqueIdentifier e = unique_id(std::string());
    EXPECT_FALSE(e.is_none());
    EXPECT_EQ(uid2string(e), "");
    EXPECT_EQ(string2uid(""), e.number());
}

// Texts of one length with the same ends share a slot of a thread's recent lookups: looked
// up in turns, each keeps its own number.
TEST(UniqueIdentifier, TextsSharingARecentSlotKeepTheirNumbers) {
    const std::string base = fresh("slot");
    const std::string texts[] = {base + "_Az", base + "_Bz"};
    const UniqueIdentifier first[] = {unique_id(texts[0]), unique_id(texts[1])};
    EXPECT_NE(first[0], first[1]);
    for (int round = 0; round < 3; ++round)
        for (int i : {0, 1, 1, 0}) {
            EXPECT_EQ(unique_id(texts[i]), first[i]);
            EXPECT_EQ(unique_id(std::string_view(texts[i])), first[i]);
            EXPECT_EQ(uid2string(first[i]), texts[i]);
        }
}

TEST(UniqueIdentifier, TextsStayInPlaceWhileTheTablesGrow) {
    std::string t = fresh("stable");
    UniqueIdentifier u = unique_id(t);
    const std::string* where = &uid2string(u);
    for (int i = 0; i < 5000; ++i)
        (void)unique_id(fresh("grow"));
    EXPECT_EQ(&uid2string(u), where);
    EXPECT_EQ(*where, t);
}

TEST(UniqueIdentifier, ConcurrentInterningIsConsistent) {
    const int threads = 8, texts = 2000;
    std::vector<std::string> names;
    for (int i = 0; i < texts; ++i)
        names.push_back(fresh("concurrent"));
    std::vector<std::vector<UniqueIdentifier>> got(threads, std::vector<UniqueIdentifier>(texts));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int k = 0; k < texts; ++k) {
                int i = (k * 7 + t * 131) % texts; // each thread in its own order
                got[t][i] = unique_id(names[i]);
                EXPECT_EQ(uid2string(got[t][i]), names[i]);
            }
        });
    for (auto& th : pool)
        th.join();
    std::set<UniqueIdentifier::number_t> distinct;
    for (int i = 0; i < texts; ++i) {
        for (int t = 1; t < threads; ++t)
            EXPECT_EQ(got[t][i], got[0][i]);
        distinct.insert(got[0][i].number());
    }
    EXPECT_EQ(distinct.size(), static_cast<size_t>(texts));
    // Numbers stay one apart: the new texts took a contiguous block.
    EXPECT_EQ(*distinct.rbegin() - *distinct.begin(), static_cast<unsigned long>(texts - 1));
}
