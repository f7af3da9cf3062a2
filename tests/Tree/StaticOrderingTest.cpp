/*
 * Checks the ordering that static analysis builds over a score's actions: the relations between
 * their dates, the graph and listing printed from them, and the graph file on disk. The fixture
 * sets up one small score; a test that holds an Ordering first gathers the actions with collect or
 * add, then calls completion, and only then reads relations or prints. Printing goes through the
 * shared indentation tab, so tests that compare whole printed texts reset it first. The last tests
 * point PATH elsewhere to hide the dot program, and the tests that write a graph remove it at the
 * end.
 */
#include "Tree/Actions/ActionTestSupport.h"

#include "Base/ProcessLaunch.h"
#include "Tree/Actions/Group.h"
#include "Tree/Actions/Messages.h"
#include "Tree/Date.h"
#include "Tree/StaticOrdering.h"

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using host_console::Capture;
using host_console::LineKind;

namespace {

// After the event m1 at beat 0, a group G (no delay) of a (delay 1), b (delay 0, the same
// instant as a) and c (delay 1 after b).
struct Ordered : at::ActionTest {
    void SetUp() override {
        tt::Script s(score);
        s.note(6000, 4, tt::attrs({tt::label("m1")}));
        s.note(6200, 1);
        Event* m1 = score.event(1);
        // Each delay counts from the action before it, so the dates are 0 for G, 0 + 1 = 1 for a,
        // 1 + 0 = 1 for b and 1 + 1 = 2 for c.
        a = msg("a", 1);
        b = msg("b", 0);
        c = msg("c", 1);
        std::string name = "G";
        // The list object and the name string die when SetUp returns, while the group and its
        // actions stay in use by the tests.
        auto body = std::make_unique<ActionList>(ActionList{a, b, c});
        g = new Gfwd(&core, &name, beats(0), nullptr, body.get(), nullptr, nullptr, tt::line(1));
        // Ties the group's date to m1; the dates of the body build on it, which is why the listing
        // shows c as [m1]'1'1'.
        g->compute_origin(Origin{Origin::event, &score, nullptr, m1});
        m1->attach_action(g);
    }
    // Returns a bare pointer, so the caller must give the action an owner: SetUp puts it in the
    // group's body, another test in an ActionPtr. The name serves as both receiver and label.
    Action* msg(const std::string& name, double delay) {
        return new Message(&core, beats(delay), nullptr, str(name), nullptr, name, tt::line(2));
    }
    // Keeps the set's own iteration order, so comparing the result checks the order of the actions
    // as well as which ones are there.
    std::vector<std::string> names(const Ordering::ActionSet& s) {
        std::vector<std::string> v;
        for (const Action* x : s)
            v.push_back(x->name);
        return v;
    }
    Action *g = nullptr, *a = nullptr, *b = nullptr, *c = nullptr;
};

using Names = std::vector<std::string>;

TEST_F(Ordered, RelationsOfTheDates) {
    Ordering o;
    o.collect(score);
    o.completion();
    ASSERT_EQ(o.size(), 4u);
    struct Case {
        // Points at a member of o, so the table must be built after o and cannot be shared between
        // orderings.
        const Ordering::Relation* relation;
        const Action* key;
        Names expected;
    };
    // An action is simultaneous with itself, and successors hold strictly later dates only, so b
    // is absent from those of a. The lub keeps just the nearest followers: for G that is b alone,
    // since a still has b after it in the instant and c comes later.
    const Case cases[] = {
        {&o.successors, g, {"a", "b", "c"}},
        {&o.successors, a, {"c"}},
        {&o.predecessors, c, {"G", "a", "b"}},
        {&o.simultaneous, a, {"a", "b"}},
        {&o.simultaneous, g, {"G"}},
        {&o.next_in_instant, a, {"b"}}, // b starts with a, in the same instant
        {&o.next_in_instant, b, {}},    // an equal date is not a later one
        {&o.previous_in_instant, b, {"a"}},
        {&o.lub, g, {"b"}}, // a is followed by b in its instant
        {&o.lub, a, {"c"}},
        {&o.incomparable, a, {}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(names(o.relation(*k.relation, k.key)), k.expected) << k.key->name;
}

TEST_F(Ordered, TheGraph) {
    Ordering o;
    o.collect(score);
    o.completion();
    tab = Tabulation();
    std::ostringstream os;
    o.dot(os);
    const std::string text = os.str();
    // Searching backwards from position 0 makes this a prefix test; the text between this header
    // and the word digraph is left unchecked.
    EXPECT_EQ(text.rfind("// Corvala~ \n\n//     compiled the ", 0), 0u);
    // Solid edges run to every successor, not just the nearest, so G points at c too. The cluster
    // groups the actions that share beat 1, and the dotted edge gives their order within it.
    EXPECT_EQ(text.substr(text.find("digraph")),
              "digraph G {\n"
              "    node[shape=box]; \n\n"
              "    \"G\"\n"
              "    subgraph cluster1 {\n"
              "        \"a\"  \"b\"  \n"
              "    }\n"
              "    \"c\"\n"
              "    \"G\" -> \"a\"\n    \"G\" -> \"b\"\n    \"G\" -> \"c\"\n\n"
              "    \"a\" -> \"c\"\n\n"
              "    \"b\" -> \"c\"\n\n"
              "\n"
              "    edge [style=dotted];\n\n"
              "    \"a\" -> \"b\"\n\n\n\n"
              "}\n");
    // The printer must close every indentation it opens, or later output would be shifted.
    EXPECT_EQ(tab.level, 0);
}

TEST_F(Ordered, ListingOfTheNodes) {
    Ordering o;
    o.collect(score);
    o.completion();
    tab = Tabulation();
    std::ostringstream os;
    o.show(os);
    // Under each node stands its lub, empty for c as the last action. The quoted numbers are the
    // delays, which add up to the beat: '1'1' gives 2.
    EXPECT_EQ(os.str(), "Nodes:\n"
                        "    G @ [m1]'0' \u00a7beat=0:\n            b\n\n"
                        "    a @ [m1]'1' \u00a7beat=1:\n            c\n\n"
                        "    b @ [m1]'1'0' \u00a7beat=1:\n            c\n\n"
                        "    c @ [m1]'1'1' \u00a7beat=2:\n\n");
}

TEST_F(Ordered, ReactionsAreIncomparableAndLabelsAreQuoted) {
    Ordering o;
    Action* r = msg("say \"hi\"", 0);
    at::ActionPtr keep(r);
    // A reaction has no date fixed against the events, so r can be neither before nor after g.
    r->compute_origin(Origin{Origin::reaction, &score, g});
    o.add(g);
    o.add(r);
    o.completion();
    EXPECT_EQ(names(o.relation(o.incomparable, g)), (Names{"say \"hi\""}));
    EXPECT_TRUE(o.relation(o.successors, r).empty());
    std::ostringstream os;
    tab = Tabulation();
    o.dot(os);
    EXPECT_NE(os.str().find("    \"say \\\"hi\\\"\"\n"), std::string::npos);
}

// When before and after are both false, the dates are either equal, as 1 + 1 against 2, or not
// comparable, as with a reaction against an event.
TEST_F(Ordered, DatesAnswerTheirRealOrder) {
    // The dates store pointers to these delays, so both must outlive the table.
    CorvDuration one(1.0, RELATIVE), two(2.0, RELATIVE);
    auto date = [&](std::vector<const CorvDuration*> d, Origin::kind_t kind) {
        Date x;
        x.origin = Origin{kind, &score, kind == Origin::reaction ? g : nullptr, score.event(1)};
        x.delays = std::move(d);
        return x;
    };
    struct Case {
        Date p, q;
        bool before, after;
    };
    const Case cases[] = {
        {date({&one}, Origin::event), date({&two}, Origin::event), true, false},
        {date({&two}, Origin::event), date({&one}, Origin::event), false, true},
        {date({&one}, Origin::event), date({&one}, Origin::event), false, false},
        {date({&one, &one}, Origin::event), date({&two}, Origin::event), false, false},
        {date({&one}, Origin::reaction), date({&two}, Origin::event), false, false},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(k.p.before(k.q), k.before);
        EXPECT_EQ(k.p.after(k.q), k.after);
    }
}

// Puts PATH back when the test ends, also when a failed assertion returns early; the environment
// is shared by the whole process, so a changed PATH would reach later tests.
struct PathGuard {
    PathGuard() : saved(std::getenv("PATH") ? std::getenv("PATH") : "") {}
    ~PathGuard() { setenv("PATH", saved.c_str(), 1); }
    std::string saved;
};

// Removes the graph, its rendering and the private folder a test made.
void remove_graph(const std::string& path) {
    // The files go first because rmdir removes only an empty folder. A rendering that was never
    // made just makes its unlink fail, which is ignored.
    unlink((path + ".pdf").c_str());
    unlink(path.c_str());
    rmdir(path.substr(0, path.rfind('/')).c_str());
}

// A file that cannot be opened reads as an empty string, so a check for non-empty text also proves
// that the file exists.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

TEST_F(Ordered, TheGraphFileIsPrivateAndRenderedWhenDotIsThere) {
    Ordering o;
    o.collect(score);
    o.completion();
    Capture capture;
    reset_global_error_counter();
    const std::string path = o.display_dot(false);
    ASSERT_FALSE(path.empty());
    const std::string folder = path.substr(0, path.rfind('/'));
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: full access for the owner,
    // none for others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::ostringstream expected;
    tab = Tabulation();
    o.dot(expected);
    EXPECT_EQ(read_file(path), expected.str());
    if (!program_in_path("dot")) {
        EXPECT_EQ(capture.texts(LineKind::post).size(), 1u); // the missing-dot warning
        // Cleaning up has to come before the skip, which returns from the test.
        remove_graph(path);
        GTEST_SKIP() << "dot is not installed: the rendering is not checked";
    }
    EXPECT_EQ(get_global_error_counter(), 0);
    EXPECT_EQ(access((path + ".pdf").c_str(), R_OK), 0);
    EXPECT_EQ(read_file(path + ".pdf").rfind("%PDF", 0), 0u);
    remove_graph(path);
}

TEST_F(Ordered, WithoutDotTheFileIsStillWrittenAndTheWarningSaysSo) {
    PathGuard guard;
    setenv("PATH", "/nonexistent-folder", 1);
    Ordering o;
    o.collect(score);
    o.completion();
    Capture capture;
    reset_global_error_counter();
    const std::string path = o.display_dot(false);
    ASSERT_FALSE(path.empty());
    EXPECT_FALSE(read_file(path).empty());
    EXPECT_EQ(get_global_error_counter(), 0);
    // Comparing the whole list also proves that nothing else was posted.
    EXPECT_EQ(capture.texts(LineKind::post),
              (Names{"WARNING: (SA) the graph is not rendered: the program dot (Graphviz) is not "
                     "installed; the graph file is " +
                     path}));
    remove_graph(path);
}

TEST_F(Ordered, TheCommandPostsEachStep) {
    PathGuard guard;
    setenv("PATH", "/nonexistent-folder", 1);
    Capture capture;
    const std::string path = static_analysis(score, false);
    Names posts = capture.texts(LineKind::post);
    // Stops here on a wrong count, so the indexing below stays in bounds. The fourth post is
    // counted but its text is not compared.
    ASSERT_EQ(posts.size(), 5u);
    EXPECT_EQ(posts[0], "Static Analysis: start collection data");
    EXPECT_EQ(posts[1], "Static Analysis: start analysis");
    EXPECT_EQ(posts[2], "Static Analysis: generate dot file");
    EXPECT_EQ(posts[4], "Static Analysis: dot file in " + path);
    remove_graph(path);
}

} // namespace
