#include "Tree/Action.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

struct NameCase {
    const char* base;
    bool variable;
    const char* pattern;
};

const NameCase name_cases[] = {
    {"loop", false, R"(__anonymous[0-9]+_loop)"},
    {"halt", true, R"(\$__anonymous[0-9]+_halt)"},
    {"", false, R"(__anonymous[0-9]+_)"},
    // A generated name given again keeps what follows the compared prefix.
    {"__anonymous12_x", false, R"(__anonymous[0-9]+_s12_x)"},
    {"$__anonymous7_y", true, R"(\$__anonymous[0-9]+_s7_y)"},
};

TEST(ActionNames, GeneratedNamesReadPrefixCounterAndBase) {
    for (const NameCase& c : name_cases) {
        const std::string name = anonymous_name(c.base, c.variable);
        EXPECT_TRUE(std::regex_match(name, std::regex(c.pattern))) << c.base << " -> " << name;
        EXPECT_NE(is_an_anonymous_name(name), 0) << name;
    }
}

TEST(ActionNames, EveryCallNamesAnew) {
    EXPECT_NE(anonymous_name("g", false), anonymous_name("g", false));
    EXPECT_EQ(anonymous_name(nullptr, false).back(), '_');
}

TEST(ActionNames, NamesMadeOnSeveralThreadsAtOnceNeverMeet) {
    // Two instances loading scores at once name their actions from one counter.
    constexpr int threads = 4, names = 5000;
    std::vector<std::vector<std::string>> made(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&made, t] {
            for (int i = 0; i < names; ++i)
                made[t].push_back(anonymous_name("g", false));
        });
    for (std::thread& w : workers)
        w.join();
    std::set<std::string> all;
    for (const auto& list : made)
        all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), std::size_t(threads) * names);
}

TEST(ActionNames, LongBasesAreCut) {
    const std::string name = anonymous_name(std::string(300, 'a'), false);
    EXPECT_EQ(name.size(), 126u);
    EXPECT_EQ(name.back(), 'a');
}

} // namespace
