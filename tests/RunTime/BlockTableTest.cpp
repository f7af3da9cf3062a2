#include "ExecTestSupport.h"
#include "Exp/Expressions/DotExpression.h"
#include "Exp/Expressions/Reference.h"
#include "RunTime/Execution/exec.h"
#include "Support/Reports.h"
#include "Tree/Actions/Declarations.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

using namespace ex;

namespace {

bool reported(const host_console::Capture& c, const std::string& text) {
    return reports::mentions(reports::errors(c), text);
}

// A group named `name` whose local $x starts at `x`, waiting 5 s for its one message.
Gfwd* group_with_local(Driven& d, const std::string& name, long x) {
    Var* v = new Var(d.core.get(), "$x", here());
    v->init = share_part<Expression>(new IntValue(x));
    std::list<Var*> locals{v};
    ActionList body{new LocalDec(d.core.get(), &locals, here()), d.message("m", {x}, 5.0)};
    return new Gfwd(d.core.get(), &name, new CorvDuration(0.0, RELATIVE), nullptr, &body, nullptr,
                    nullptr, here());
}

struct BlockCase {
    const char* what;
    std::vector<int> fired; // which of the two "g" groups start (0, 1)
    bool end_all;           // the instances end before the read
    long expected;          // -1: undefined and the report
};

class BlockTable : public ::testing::TestWithParam<BlockCase> {};

} // namespace

// Two groups share the name "g": bloc::$x reads the first, in the table's order, that runs.
TEST_P(BlockTable, ReadsTheFirstRunningBlockOfTheName) {
    const BlockCase& c = GetParam();
    Driven d;
    ActionPtr first(group_with_local(d, "g", 1));
    ActionPtr second(group_with_local(d, "g", 2));
    ActionPtr other(group_with_local(d, "h", 3));
    EXPECT_EQ(d.genv()->named_groups()->size(), 3u);
    Gfwd* groups[] = {static_cast<Gfwd*>(first.get()), static_cast<Gfwd*>(second.get())};
    for (int i : c.fired)
        d.instant([&] { return groups[i]->Fire(0.0, 0.0, RELATIVE); });
    if (c.end_all) d.advance_to(6);
    DotBloc read(d.core.get(), "g", "$x", here());
    Value v;
    {
        ProtectEnv lock(d.genv());
        v = read.eval();
    }
    if (c.expected < 0) {
        EXPECT_TRUE(v.forget().is<UndefValue>()) << c.what;
        EXPECT_TRUE(reported(d.capture, "Bad argument 'g' in '::'")) << c.what;
    } else {
        ASSERT_TRUE(v.is_numeric()) << c.what;
        EXPECT_EQ(v->get_int(), c.expected) << c.what;
    }
    d.finish();
}

INSTANTIATE_TEST_SUITE_P(Reads, BlockTable,
                         ::testing::Values(BlockCase{"both run: the first", {1, 0}, false, 1},
                                           BlockCase{"only the second runs", {1}, false, 2},
                                           BlockCase{"none runs", {}, false, -1},
                                           BlockCase{"both ended", {0, 1}, true, -1}));

// Destroying a block removes its own entry only, and a block gone never answers.
TEST(BlockTableEntries, LeaveWithTheirBlock) {
    {
        Driven d;
        ActionPtr a(group_with_local(d, "g", 1));
        ActionPtr survivor(group_with_local(d, "g", 2));
        {
            ActionPtr b(group_with_local(d, "g", 3));
            EXPECT_EQ(d.genv()->named_groups()->size(), 3u);
        }
        EXPECT_TRUE(d.genv()->named_groups()->contains("g"));
        EXPECT_EQ(d.genv()->named_groups()->size(), 2u);
        // A running instance of a destroyed block is never reached through the table.
        d.instant([&] { return static_cast<Gfwd*>(a.get())->Fire(0.0, 0.0, RELATIVE); });
        d.finish();
        a.reset();
        EXPECT_EQ(d.genv()->named_groups()->size(), 1u);
        ProtectEnv lock(d.genv());
        EXPECT_FALSE(d.genv()->first_running_instance_of_bloc("g"));
    }
}

// The blocks of a name are visited in the order they were entered, whichever of them
// left; a block renamed after it was entered still takes its entry with it.
TEST(BlockTableEntries, KeepTheirOrderWhenOneLeaves) {
    struct Case {
        const char* what;
        int leaving;  // which of the four "g" blocks is destroyed first
        bool renamed; // its name changed before it goes
        std::vector<int> visited;
    };
    const Case cases[] = {
        {"the first leaves", 0, false, {1, 2, 3}},
        {"a middle one leaves", 2, false, {0, 1, 3}},
        {"the last leaves", 3, false, {0, 1, 2}},
        {"a renamed one leaves", 1, true, {0, 2, 3}},
    };
    for (const Case& c : cases) {
        Driven d;
        std::vector<ActionPtr> blocks;
        for (int i = 0; i < 4; ++i) {
            blocks.emplace_back(group_with_local(d, "g", i));
            ActionPtr other(group_with_local(d, "h" + std::to_string(i), i));
            blocks.push_back(std::move(other));
        }
        const NamedGroups& table = *d.genv()->named_groups();
        EXPECT_EQ(table.size(), 8u) << c.what;
        ActionPtr& leaving = blocks[2 * static_cast<std::size_t>(c.leaving)];
        if (c.renamed) leaving->name = "renamed";
        leaving.reset();
        EXPECT_EQ(table.size(), 7u) << c.what;
        std::vector<int> visited;
        table.find_if("g", [&](const Bloc& b) {
            for (int i = 0; i < 4; ++i)
                if (blocks[2 * static_cast<std::size_t>(i)].get() == &b) visited.push_back(i);
            return false;
        });
        EXPECT_EQ(visited, c.visited) << c.what;
        blocks.clear();
        EXPECT_EQ(table.size(), 0u) << c.what;
        EXPECT_FALSE(table.contains("g")) << c.what;
        d.finish();
    }
}

// Many names, so that the table grows and names share probe runs: whatever order the blocks
// leave in, every name still entered is found, and none that left.
TEST(BlockTableEntries, FindEveryNameLeftWhateverTheOrderOfLeaving) {
    struct Case {
        const char* what;
        int stride; // blocks leave in steps of this, from `from`, until none is left
        int from;
    };
    const Case cases[] = {
        {"in entry order", 1, 0},
        {"every third first", 3, 2},
        {"every seventh first", 7, 5},
    };
    constexpr int n = 300;
    for (const Case& c : cases) {
        Driven d;
        const NamedGroups& table = *d.genv()->named_groups();
        std::vector<ActionPtr> blocks;
        for (int i = 0; i < n; ++i) {
            // Names with long common prefixes, like the generated ones, and a shared name.
            const std::string name =
                i % 50 == 0 ? "shared" : "__group_of_a_long_name_" + std::to_string(i);
            ActionList body;
            blocks.emplace_back(new Gfwd(d.core.get(), &name, new CorvDuration(0.0, RELATIVE),
                                         nullptr, &body, nullptr, nullptr, here()));
        }
        ASSERT_EQ(table.size(), static_cast<std::size_t>(n)) << c.what;
        std::vector<bool> gone(n, false);
        int left = n;
        for (int start = c.from; left > 0; start = (start + 1) % c.stride) {
            for (int i = start; i < n; i += c.stride) {
                if (gone[static_cast<std::size_t>(i)]) continue;
                blocks[static_cast<std::size_t>(i)].reset();
                gone[static_cast<std::size_t>(i)] = true;
                --left;
                if (left % 37 != 0) continue;
                bool shared_left = false;
                for (int k = 0; k < n; ++k) {
                    if (k % 50 == 0) {
                        shared_left = shared_left || !gone[static_cast<std::size_t>(k)];
                        continue;
                    }
                    EXPECT_EQ(table.contains("__group_of_a_long_name_" + std::to_string(k)),
                              !gone[static_cast<std::size_t>(k)])
                        << c.what << ", name " << k << " with " << left << " left";
                }
                EXPECT_EQ(table.contains("shared"), shared_left) << c.what;
            }
        }
        EXPECT_EQ(table.size(), 0u) << c.what;
        d.finish();
    }
}

// A block with a generated name enters the table without its name's text being made, is
// found by that text, and takes its entry with it; on a literal base or a record's, read
// first or not.
TEST(BlockTableEntries, GeneratedNamesEnterUnmadeAndAreFoundByTheirText) {
    struct Case {
        const char* what;
        bool literal_base;
        bool read_first;
    };
    const Case cases[] = {
        {"literal base", true, false},
        {"literal base, read", true, true},
        {"record", false, false},
        {"record, read", false, true},
    };
    for (const Case& c : cases) {
        Driven d;
        const NamedGroups& table = *d.genv()->named_groups();
        ActionName name = c.literal_base ? ActionName::generated("group")
                                         : ActionName::generated(std::string("event_e4"));
        const std::string text = ActionName(name).str();
        if (c.read_first) {
            EXPECT_EQ(name.str(), text) << c.what;
        }
        ActionList body;
        ActionPtr block(new Gfwd(d.core.get(), std::move(name), new CorvDuration(0.0, RELATIVE),
                                 nullptr, &body, nullptr, nullptr, here()));
        EXPECT_EQ(block->name.pending(), true) << c.what;
        EXPECT_TRUE(table.contains(text)) << c.what;
        EXPECT_FALSE(table.contains(text + "x")) << c.what;
        EXPECT_EQ(block->name.str(), text) << c.what;
        block.reset();
        EXPECT_EQ(table.size(), 0u) << c.what;
        EXPECT_FALSE(table.contains(text)) << c.what;
        d.finish();
    }
}
