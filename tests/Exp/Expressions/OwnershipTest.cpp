// Every child of a node has one owner: a tree built, cloned, printed and freed frees each
// of its nodes exactly once, a copy owns clones of its own, a part reachable twice inside a
// final-deallocation phase goes once, and a refused construction frees what it was given.
// Leaf nodes count their own lives, so a leak or a double free fails here even without
// the sanitizers.
#include "Exp/Functions/FunctionTestSupport.h"

#include "Base/ARoot.h"
#include "Exp/Expressions/DotExpression.h"
#include "Exp/Expressions/Literals.h"
#include "Exp/Expressions/ParForExpression.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Expressions/TabComprehension.h"
#include "Exp/Functions/FunctionBody.h"
#include "Exp/Maps/NimList.h"

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace ft;

namespace {

// A constant leaf that counts the nodes of its kind alive; copies count too.
struct Counted : NonConstantExpression {
    // `this->` is needed in the body: the parameter has the same name as the member and has
    // already been moved from, so the bare name would dereference an empty pointer.
    Counted(std::shared_ptr<long> alive, long v)
        : NonConstantExpression(noloc), alive(std::move(alive)), value(v) {
        ++*this->alive;
    }
    // Written out because the implicit copy would not count itself, while its destructor would
    // still subtract one.
    Counted(const Counted& o) : NonConstantExpression(o), alive(o.alive), value(o.value) {
        ++*alive;
    }
    ~Counted() override { --*alive; }
    Counted* clone() const override { return new Counted(*this); }
    Value eval() const override { return IntValue(value); }
    void set_env(Environment*, const std::list<std::string>&, int) override {}
    std::ostream& show(std::ostream& os, int) const override { return os << value; }
    const _etag_t* etag() const override {
        static const _etag_t* t = register_etag(ETAG_Anchor, "Counted");
        return t;
    }
    // The cast assumes that the other node is a `Counted` too, so the method is only valid between
    // nodes of this class.
    long compare_with(const Expression* other) const override {
        return value - static_cast<const Counted*>(other)->value;
    }

    // Shared with the fixture and with all copies, so the last leaf can still count down and the
    // test can read the total after the tree is gone.
    std::shared_ptr<long> alive;
    long value;
};

std::string printed(const Expression& e) {
    std::ostringstream os;
    e.show(os, 0);
    return os.str();
}

// The builders of the tables below reach the fixture through these.
class OwnershipTest : public FunctionTest {
public:
    Expression* n(long v) { return new Counted(alive, v); }
    corvala_core* instance() { return &core; }

protected:
    // A new fixture is built for each test, so the count starts from 0 each time.
    std::shared_ptr<long> alive = std::make_shared<long>(0);
};

struct BuildCase {
    const char* kind;
    // A builder and not a finished tree: the tables are filled before a fixture exists, and the
    // leaves need the counter of the running test.
    std::function<Expression*(OwnershipTest&)> build;
    long leaves;     // counted leaves in the tree
    // After cloning, 2 * `leaves` - `shared` leaves are alive. For a call with a callee and two
    // arguments that is 2 * 3 - 1 = 5.
    long shared = 0; // of which copies share on purpose instead of cloning
};

// One tree per kind of node whose children were raw; each holds counted leaves in every
// slot that owns an expression.
const BuildCase build_cases[] = {
    {"call",
     [](OwnershipTest& t) {
         return new CallExpression(nullptr, t.n(0), {t.n(1), t.n(2)}, line(1));
     },
     3, 1},
    {"labeled call",
     [](OwnershipTest& t) {
         // The label is passed by address, so it is static and outlives the builder.
         static const std::string scale = "scale";
         return CallExpression::make(nullptr, t.n(0), {{nullptr, t.n(1)}, {&scale, t.n(2)}},
                                     line(1));
     },
     3, 1},
    {"map literal",
     [](OwnershipTest& t) {
         return new MapDefinition(
             std::vector<MapDefinition::entry_t>{{t.n(1), t.n(2)}, {t.n(3), t.n(4)}}, line(1));
     },
     4},
    {"map literal from the parser's list",
     [](OwnershipTest& t) {
         // The list and its entry are heap-allocated here, unlike the vector above. The null entry
         // stands for no pair and adds no leaf, so 2 are expected.
         auto* entries =
             new MapDefinition::entry_list_t{new MapDefinition::entry_t(t.n(1), t.n(2)), nullptr};
         return new MapDefinition(entries, line(1));
     },
     2},
    {"interpolated-map literal",
     [](OwnershipTest& t) {
         // The first point holds three leaves, the second three, and the list itself two more,
         // which makes 8.
         std::list<NimPoint*> points{new NimPoint(t.n(1), true, nullptr, t.n(2), t.n(3)),
                                     new NimPoint(KIND_POLY_CUBIC, t.n(4), t.n(5), t.n(6))};
         return new NimDefinition(new NimList(t.n(7), t.n(8), std::move(points)), line(1));
     },
     8},
    {"sequence",
     [](OwnershipTest& t) {
         // The list is a local of the builder, so the node must take the elements out of it before
         // the builder returns. The same holds for the cases of the switch.
         std::list<Expression*> elements{t.n(1), t.n(2), t.n(3)};
         return new SeqExpression(&elements, line(1));
     },
     3},
    {"return", [](OwnershipTest& t) { return new ReturnExpression(t.n(1), line(1)); }, 1},
    {"loop", [](OwnershipTest& t) { return new LoopExpression(t.n(1), t.n(2), t.n(3), line(1)); },
     3},
    {"conditional",
     [](OwnershipTest& t) { return new IfExpression(t.n(1), t.n(2), t.n(3), true, line(1)); }, 3},
    {"switch",
     [](OwnershipTest& t) {
         // Two cases of two leaves each, plus the value switched on, give 5.
         std::vector<SwitchExpression::case_t> cases{{t.n(1), t.n(2)}, {t.n(3), t.n(4)}};
         return new SwitchExpression(nullptr, t.n(0), &cases, line(1));
     },
     5},
    {"comprehension over a range",
     [](OwnershipTest& t) {
         static const std::string x = "$x";
         return new TabComprehension(t.instance(), &x, t.n(1), t.n(2), t.n(3), t.n(4), t.n(5),
                                     line(1));
     },
     5},
    {"comprehension over a set",
     [](OwnershipTest& t) {
         static const std::string x = "$x";
         // The null argument leaves an optional slot empty, so copying and freeing are also tried
         // with a missing child.
         return new TabComprehension(t.instance(), &x, t.n(1), t.n(2), nullptr, t.n(3), line(1));
     },
     3},
    {"iteration",
     [](OwnershipTest& t) {
         // One of the two leaves is shared by a copy, so 2 * 2 - 1 = 3 are alive after cloning.
         return new ParForExpression(t.instance(), "$k", t.n(1), t.n(2), line(1));
     },
     2, 1},
    {"variable with a history index",
     [](OwnershipTest& t) { return new Var(t.instance(), "$v", t.n(1), line(1)); }, 1},
    {"variable with a delay",
     [](OwnershipTest& t) {
         // The leaf sits one level down, inside the duration, so the variable has to clone and
         // free it through that object.
         return new Var(t.instance(), "$v", new CorvDuration(t.n(1), RELATIVE), line(1));
     },
     1},
    {"dot access",
     [](OwnershipTest& t) { return new DotExpression(t.instance(), t.n(1), "$y", line(1)); }, 1},
};

class OwnershipTable : public OwnershipTest, public ::testing::WithParamInterface<BuildCase> {};

// The order of the resets matters. The original goes first, so a child the copy had merely
// borrowed would already be dead when the copy is printed. Freeing the copy must then bring the
// count to exactly 0: a leak leaves it above, a double free below.
TEST_P(OwnershipTable, CopiesOwnTheirChildrenAndEveryNodeIsFreedOnce) {
    const BuildCase& c = GetParam();
    Owned<Expression> tree(c.build(*this));
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(*alive, c.leaves);
    Owned<Expression> copy(tree->clone());
    EXPECT_EQ(*alive, 2 * c.leaves - c.shared) << "a copy clones each owned child";
    EXPECT_EQ(printed(*copy), printed(*tree));
    tree.reset();
    // For the plain call, 5 leaves are alive before this point. The original frees its two
    // arguments, and the callee stays with the copy, which leaves 3.
    EXPECT_EQ(*alive, c.leaves) << "the original frees its own children only";
    EXPECT_FALSE(printed(*copy).empty()); // the copy still reads its children
    copy.reset();
    EXPECT_EQ(*alive, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, OwnershipTable, ::testing::ValuesIn(build_cases),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so "map
                             // literal" becomes "map_literal". Two kinds must not become equal
                             // this way, since names have to be unique in the suite. The cast
                             // keeps negative characters out of `isalnum`, where they are
                             // undefined.
                             std::string name;
                             for (const char* p = info.param.kind; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// Needs no leaf count, since the expected number after a refusal is 0 in each case.
struct RefusedCase {
    const char* what;
    std::function<Expression*(OwnershipTest&)> build;
};

// Constructions refused halfway answer a stand-in node and free everything handed over,
// the children after the faulty one too.
const RefusedCase refused_cases[] = {
    {"positional argument after a labeled one",
     [](OwnershipTest& t) {
         // The argument after the label is the fault. The one behind it is there to show that the
         // clean-up does not stop at the faulty position.
         static const std::string a = "a";
         return CallExpression::make(nullptr, t.n(0),
                                     {{&a, t.n(1)}, {nullptr, t.n(2)}, {nullptr, t.n(3)}}, line(4));
     }},
    {"positional method argument after a labeled one",
     [](OwnershipTest& t) {
         std::string a = "a";
         std::list<std::pair<std::string*, Expression*>> args{
             {&a, t.n(1)}, {nullptr, t.n(2)}, {nullptr, t.n(3)}};
         return MakeDotExpression(nullptr, t.n(0), "m", &args, line(4));
     }},
    {"infix call of an unknown function",
     [](OwnershipTest& t) {
         // The arguments are well formed here, and the refusal comes from the name, so the
         // receiver and its argument have to be freed on that path as well.
         std::list<std::pair<std::string*, Expression*>> args{{nullptr, t.n(1)}};
         return MakeDotExpression(nullptr, t.n(0), "@nowhere", &args, line(4));
     }},
    {"field read without an argument list",
     [](OwnershipTest& t) { return MakeDotExpression(nullptr, t.n(0), "m", nullptr, line(4)); }},
};

class RefusedTable : public OwnershipTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedTable, FreesEveryPartHandedOver) {
    const RefusedCase& c = GetParam();
    Owned<Expression> made(c.build(*this));
    ASSERT_NE(made, nullptr) << c.what;
    EXPECT_TRUE(isa<UndefValue>(made.get())) << c.what;
    EXPECT_EQ(*alive, 0) << c.what;
    EXPECT_FALSE(errors().empty()) << c.what;
}

// No name generator is given, so the cases are numbered. That is why the checks above print
// `what`.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedTable, ::testing::ValuesIn(refused_cases));

TEST_F(OwnershipTest, ALoneElementLeavesItsSequence) {
    std::list<Expression*> one{n(1)};
    Owned<Expression> seq(new SeqExpression(&one, line(1)));
    // Takes the only element out together with its ownership. The sequence must forget it, or the
    // reset on the next line would free a node that `single` still holds.
    Owned<Expression> single(static_cast<SeqExpression*>(seq.get())->equivalent_exp());
    seq.reset();
    EXPECT_EQ(*alive, 1) << "the element outlives the sequence it left";
    EXPECT_EQ(printed(*single), "1");
}

TEST_F(OwnershipTest, CopiesOfACallShareTheCalleeOnPurpose) {
    Owned<Expression> call(new CallExpression(nullptr, n(0), {n(1)}, line(1)));
    Owned<Expression> copy(call->clone());
    // Cloning the callee as well would give 4.
    EXPECT_EQ(*alive, 3) << "one callee, two arguments";
    call.reset();
    // The original took its own argument with it. The shared callee and the argument of the copy
    // remain, and the copy still prints both.
    EXPECT_EQ(*alive, 2);
    EXPECT_EQ(printed(*copy), "0(1)");
    copy.reset();
    EXPECT_EQ(*alive, 0);
}

TEST_F(OwnershipTest, APartHeldTwiceGoesOnceInAFinalDeallocationPhase) {
    // A shared sub-tree: the same node in two slots of two owners.
    Expression* shared = n(7);
    // The leaf 7 goes into this sequence and into the conditional below, so three leaves have two
    // owners that overlap in one.
    std::list<Expression*> elements{shared, n(1)};
    auto* seq = new SeqExpression(&elements, line(1));
    auto* branch = new IfExpression(n(2), shared, nullptr, true, line(1));
    // Both owners must be released between start and stop, since the second one reaches a leaf the
    // first has already given up. Freed twice, that leaf would take the count to -1; left out, it
    // would leave 1.
    ARoot::start_final_deallocation();
    ARoot::release(nullptr, seq);
    ARoot::release(nullptr, branch);
    ARoot::stop_final_deallocation();
    EXPECT_EQ(*alive, 0);
}

} // namespace
