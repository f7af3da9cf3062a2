// The shape of expression trees: class tests over node kinds, the children walker and
// the walks and comparison written on it.
#include "Exp/Environment/VarTestSupport.h"

#include "Exp/Expressions/Assignment.h"
#include "Exp/Expressions/CallExpression.h"
#include "Exp/Expressions/Literals.h"
#include "Exp/Expressions/OperatorExpression.h"
#include "Exp/Expressions/ScoreConstant.h"
#include "Exp/Expressions/TabAccess.h"
#include "Exp/Expressions/TempoVarAttributes.h"
#include "Exp/Functions/FunctionBody.h"

#include <functional>
#include <memory>
#include <set>

using namespace vt;

namespace {

using Tree = std::unique_ptr<Expression>;

// Expected answers of the class tests, one flag for each family. Flags may be set together: a
// simple assignment belongs to both assignment families.
struct Families {
    bool value, constant, var, assignment, simple_assignment, call, pseudo_action;
};

struct KindCase {
    const char* name;
    // A function and not a ready node, because several classes need the core of the fixture, which
    // does not exist yet when this static table is built.
    std::function<Expression*(corvala_core*)> make;
    Families expected;
};

// The flags follow the field order of Families. For example {0, 0, 0, 1, 1, 0, 0} is an assignment
// that is also a simple one, while the tab assignment sets only the first of the two.
const KindCase kind_cases[] = {
    {"Int", [](corvala_core*) { return new IntValue(3); }, {1, 0, 0, 0, 0, 0, 0}},
    {"ScoreConstant",
     [](corvala_core*) { return new ScoreConstant(str("s")); },
     {0, 1, 0, 0, 0, 0, 0}},
    {"Var", [](corvala_core* c) { return new Var(c, "$x", noloc); }, {0, 0, 1, 0, 0, 0, 0}},
    {"TempoVarAttributes",
     [](corvala_core* c) { return new TempoVarAttributes(c, "$x", 0, noloc); },
     {0, 0, 1, 0, 0, 0, 0}},
    {"SimpleAssignment",
     [](corvala_core* c) {
         return new SimpleAssignment(noloc, new IntValue(1), c, new Var(c, "$x", noloc));
     },
     {0, 0, 0, 1, 1, 0, 0}},
    {"TabAssignment",
     [](corvala_core* c) {
         return new TabAssignmentExpression(c, new Var(c, "$t", noloc), {new IntValue(0)},
                                            new IntValue(1), noloc);
     },
     {0, 0, 0, 1, 0, 0, 0}},
    {"Call",
     [](corvala_core* c) {
         return new CallExpression(c, new Var(c, "$f", noloc), {new IntValue(1)}, noloc);
     },
     {0, 0, 0, 0, 0, 1, 0}},
    {"If",
     [](corvala_core*) {
         // The third expression is null, so the clone made in the test also has to cope with an
         // absent child.
         return new IfExpression(new IntValue(1), new IntValue(2), nullptr, true, noloc);
     },
     {0, 0, 0, 0, 0, 0, 1}},
    {"Binary",
     [](corvala_core*) {
         return new BinaryExpression(noloc, BINOP_PLUS, new IntValue(1), new IntValue(2));
     },
     {0, 0, 0, 0, 0, 0, 0}},
};

class ExpressionTree : public NodeTest {};

TEST_F(ExpressionTree, ClassTestsFollowTheFamilies) {
    for (const KindCase& c : kind_cases) {
        SCOPED_TRACE(c.name);
        Tree e(c.make(&core));
        const Expression* ce = e.get();
        EXPECT_EQ(isa<TaggedValue>(ce), c.expected.value);
        EXPECT_EQ(isa<ScoreConstant>(ce), c.expected.constant);
        EXPECT_EQ(isa<Var>(ce), c.expected.var);
        // The same flag serves for Reference and Var, because the table has no reference that is
        // not a variable. A row of that sort would need its own flag.
        EXPECT_EQ(isa<Reference>(ce), c.expected.var);
        EXPECT_EQ(isa<AssignmentExpression>(ce), c.expected.assignment);
        EXPECT_EQ(isa<SimpleAssignment>(ce), c.expected.simple_assignment);
        EXPECT_EQ(isa<CallExpression>(ce), c.expected.call);
        EXPECT_EQ(isa<PseudoActions>(ce), c.expected.pseudo_action);
        // dyn_cast answers the same node, or null.
        EXPECT_EQ(dyn_cast<Var>(e.get()) == e.get(), c.expected.var);
        // is_value sees through a ScoreConstant to the value it holds, although isa<TaggedValue>
        // is false for that node. Use is_value to ask for a known value, and isa to ask for the
        // class.
        EXPECT_EQ(e->is_value() != nullptr, c.expected.value || c.expected.constant);
        // Copies keep their class.
        Tree copy(e->clone());
        EXPECT_EQ(copy->kind(), e->kind());
        EXPECT_EQ(copy->etag(), e->etag());
    }
    // Both helpers accept a null pointer: isa answers false and dyn_cast answers null, so callers
    // need no check of their own.
    EXPECT_FALSE(isa<Var>(static_cast<Expression*>(nullptr)));
    EXPECT_EQ(dyn_cast<TabAccess>(static_cast<Expression*>(nullptr)), nullptr);
}

// $a + -$b[$i, 2]
Expression* sample(corvala_core* core, const std::string& i = "$i") {
    // The index name is the one part that varies between samples, and it sits at the bottom of the
    // tree, so two samples differ only where a walk has gone all the way down.
    auto* access =
        new TabAccess(new Var(core, "$b", noloc),
                      std::vector<Expression*>{new Var(core, i, noloc), new IntValue(2)}, noloc);
    return new BinaryExpression(noloc, BINOP_PLUS, new Var(core, "$a", noloc),
                                new UnaryExpression(noloc, UNOP_MINUS, access));
}

std::set<std::string> names(const Expression& e) {
    // The walk collects pointers into the tree. They are turned into names before returning, so
    // the result does not depend on the life of the tree and compares directly with a list of
    // strings.
    std::set<const Var*, VarPtrLess> vars;
    e.get_variables(vars);
    std::set<std::string> out;
    for (const Var* v : vars)
        out.insert(v->name);
    return out;
}

TEST_F(ExpressionTree, WalksReachEveryLevel) {
    Tree e(sample(&core));
    const std::set<std::string> all{"$a", "$b", "$i"};
    EXPECT_EQ(names(*e), all);

    // $i lies three levels below the root: the sum, the minus, the tab access, then the index. A
    // rename that stopped earlier would leave the old name in the set.
    e->change_var_name("$i", "$k");
    EXPECT_EQ(names(*e), (std::set<std::string>{"$a", "$b", "$k"}));

    // Binding defines every variable of the tree in the frame.
    Expression::finalize(e.get(), &globals);
    // Finalizing came after the rename, so it is $k that must be found in the frame.
    for (const char* n : {"$a", "$b", "$k"})
        EXPECT_NE(globals.get_vm(std::string(n)), nullptr) << n;
}

TEST_F(ExpressionTree, ChildrenComeInTheNodesOrder) {
    Tree e(sample(&core));
    std::vector<ExprKind> kinds;
    std::function<void(const Expression*)> walk = [&](const Expression* x) {
        // A null child is recorded as Other and not followed, so a missing child would show up in
        // the list of kinds.
        kinds.push_back(x ? x->kind() : ExprKind::Other);
        if (x) x->for_each_child(Expression::ConstChildVisitor(walk));
    };
    walk(e.get());
    // Each node is recorded before its children, so $a + -$b[$i, 2] reads: the sum, $a, the minus,
    // the access, then $b, $i and 2.
    EXPECT_EQ(kinds, (std::vector<ExprKind>{ExprKind::Binary, ExprKind::Var, ExprKind::Unary,
                                            ExprKind::TabAccess, ExprKind::Var, ExprKind::Var,
                                            ExprKind::Value}));
}

TEST_F(ExpressionTree, StructuralComparisonGoesDownTheChildren) {
    Tree a(sample(&core, "$i"));
    Tree same(sample(&core, "$i"));
    Tree other(sample(&core, "$j"));
    EXPECT_EQ(a->compare(*same), 0);
    // The temporary owner lives until the end of the full expression, so the copy is still there
    // while it is compared.
    EXPECT_EQ(a->compare(*Tree(a->clone())), 0);
    const long d = a->compare(*other);
    EXPECT_NE(d, 0);
    // Swapping the operands must reverse the sign. As d is known not to be zero, this one equality
    // covers both possible signs.
    EXPECT_EQ(other->compare(*a) > 0, d < 0);
    // A tab literal with fewer elements differs by its count.
    Tree one(new TabDefinition({new IntValue(1)}, noloc));
    Tree two(new TabDefinition({new IntValue(1), new IntValue(2)}, noloc));
    // The first elements are equal, so only the counts, 1 against 2, can decide.
    EXPECT_LT(one->compare(*two), 0);
    EXPECT_GT(two->compare(*one), 0);
}

} // namespace
