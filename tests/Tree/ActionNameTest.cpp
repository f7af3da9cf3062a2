#include "Tree/Action.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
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

// The number a generated name shows, or -1.
long number_of(const std::string& name) {
    std::smatch m;
    if (!std::regex_match(name, m, std::regex(R"(\$?__anonymous([0-9]+)_.*)"))) return -1;
    return std::stol(m[1]);
}

struct LazyCase {
    const char* base;
    // Passed as a string, not a literal kept by its address.
    bool as_string;
};

const LazyCase lazy_cases[] = {
    {"Action", false},
    {"expression_as_action", false},
    {"_msg", true},
    {"__anonymous12_x", true},
    {"a base much longer than a string holds in place", true},
};

TEST(ActionNames, AGeneratedNameIsNumberedWhenMadeAndReadsAsTheEagerText) {
    for (const LazyCase& c : lazy_cases) {
        const ActionName lazy = c.as_string ? ActionName::generated(std::string(c.base))
                                            : ActionName::generated(c.base);
        // Made after the lazy name, read before it: the lazy one keeps the earlier number.
        const std::string eager = anonymous_name(c.base, false);
        EXPECT_TRUE(lazy.pending());
        EXPECT_FALSE(lazy.empty());
        EXPECT_EQ(is_an_anonymous_name(lazy), 2);
        const std::string& text = lazy.str();
        EXPECT_EQ(number_of(text) + 1, number_of(eager)) << text << " / " << eager;
        EXPECT_EQ(text.substr(text.find('_', 2)), eager.substr(eager.find('_', 2))) << c.base;
        EXPECT_EQ(is_an_anonymous_name(text), 2);
        // Read again, the name answers the same string.
        EXPECT_EQ(&lazy.str(), &text);
    }
}

TEST(ActionNames, CopiesSettlingAndAssignmentKeepTheText) {
    ActionName n = ActionName::generated("Action");
    ActionName copy = n;
    const std::string text = n.str();
    EXPECT_EQ(copy, text);
    ActionName moved = std::move(copy);
    EXPECT_EQ(moved, text);
    n.settle();
    EXPECT_FALSE(n.pending());
    EXPECT_EQ(n, text);
    ActionName late = ActionName::generated("Action");
    late = std::string("written");
    EXPECT_FALSE(late.pending());
    EXPECT_EQ(late, "written");
    EXPECT_EQ(is_an_anonymous_name(late), 0);
    ActionName written("g1");
    EXPECT_EQ(written + "_body", "g1_body");
}

TEST(ActionNames, SettlingWritesTheTextTheNameWouldRead) {
    // A block settles its name as it enters the block table, read or not, on a literal
    // base or on a record of its own.
    for (const LazyCase& c : lazy_cases)
        for (const bool read_first : {false, true}) {
            ActionName n = c.as_string ? ActionName::generated(std::string(c.base))
                                       : ActionName::generated(c.base);
            const ActionName twin = n;
            if (read_first) (void)n.str();
            n.settle();
            EXPECT_FALSE(n.pending()) << c.base;
            EXPECT_EQ(n.str(), twin.str()) << c.base;
            EXPECT_EQ(is_an_anonymous_name(n), 2) << c.base;
            const ActionName copy = n;
            EXPECT_EQ(copy, n);
            n.settle();
            EXPECT_EQ(n.str(), twin.str()) << c.base;
        }
}

TEST(ActionNames, ThreadsReadingAGeneratedNameFirstAtOnceShareOneText) {
    // A trace on the audio thread and a listing may read a name nobody has read yet.
    constexpr int threads = 4, rounds = 200;
    for (int r = 0; r < rounds; ++r) {
        const ActionName n = ActionName::generated("Action");
        std::vector<const std::string*> seen(threads);
        std::vector<std::thread> readers;
        for (int t = 0; t < threads; ++t)
            readers.emplace_back([&n, &seen, t] { seen[t] = &n.str(); });
        for (std::thread& reader : readers)
            reader.join();
        for (const std::string* s : seen) {
            EXPECT_EQ(s, seen.front());
            EXPECT_EQ(*s, n.str());
        }
    }
}

TEST(ActionNames, LongBasesAreCut) {
    const std::string name = anonymous_name(std::string(300, 'a'), false);
    EXPECT_EQ(name.size(), 126u);
    EXPECT_EQ(name.back(), 'a');
}

// A body's name is its owner's generated name and a suffix: the suffix follows the name as
// cut, whatever the length of the base.
TEST(ActionNames, ASuffixFollowsTheCutName) {
    struct Case {
        std::string base;
        bool variable;
        std::string expected;
    };
    const Case cases[] = {
        {"L", false, "__anonymous7_L_body"},
        {"x", true, "$__anonymous7_x_body"},
        {std::string(300, 'a'), false, "__anonymous7_" + std::string(113, 'a') + "_body"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(generated_name_text(7, c.base.c_str(), c.variable, "_body"), c.expected)
            << c.base;
        EXPECT_EQ(generated_name_text(7, c.base.c_str(), c.variable),
                  c.expected.substr(0, c.expected.size() - 5));
    }
}

} // namespace

// Traces name an identifier by its number: two texts interned apart print apart, the same
// text prints the same, and no identifier prints as "uid:0".
TEST(ActionNames, IdentifiersPrintTheirNumber) {
    const UniqueIdentifier a("trace-printing-a"), b("trace-printing-b");
    for (const UniqueIdentifier& id :
         {a, b, UniqueIdentifier("trace-printing-a"), UniqueIdentifier()}) {
        std::ostringstream os;
        os << id;
        EXPECT_EQ(os.str(), "uid:" + std::to_string(id.number()));
    }
    std::ostringstream none;
    none << UniqueIdentifier();
    EXPECT_EQ(none.str(), "uid:0");
}

// A name holds its literal base by a place in a table of the process; bases past the
// table's room, and copies of names of either kind, still read as the eager text.
TEST(ActionNames, EveryLiteralBaseReadsBackPastTheTableOfBases) {
    static const std::vector<std::string> bases = [] {
        std::vector<std::string> made;
        for (int i = 0; i < 300; ++i)
            made.push_back("base" + std::to_string(i));
        return made;
    }();
    std::vector<ActionName> names;
    for (const std::string& base : bases)
        names.push_back(ActionName::generated(base.c_str()));
    for (std::size_t i = 0; i < names.size(); ++i) {
        const ActionName copy = names[i];
        EXPECT_TRUE(copy.pending());
        const std::string& text = names[i].str();
        EXPECT_EQ(text.substr(text.find('_', 2) + 1), bases[i]);
        EXPECT_EQ(copy, text);
    }
}
