// The expression base as far as the value model needs it.
#include "Exp/Values/ValueTestSupport.h"

#include "Base/Error.h"
#include "Exp/Compilation/TypEnv.h"
#include "Exp/Expressions/ScoreConstant.h"
#include "Platform/Max/ext_console.h"

#include <gtest/gtest.h>

using namespace vt;
using host_console::Capture;
using host_console::LineKind;

namespace {

// A node standing for some other expression class.
struct Node : Expression {
    // The flag selects which identity etag() answers, and so which of the two error paths of the
    // default emission and typing is taken.
    explicit Node(bool registered) : registered_(registered) {}
    Node* clone() const override { return new Node(*this); }
    Value eval() const override { return IntValue(1); }
    void set_env(Environment*, const std::list<std::string>&, int) override {}
    std::ostream& show(std::ostream& os, int) const override { return os << "$node"; }
    const _etag_t* etag() const override {
        if (!registered_) {
            // This tag is built by hand and does not go through register_etag, so the base class
            // finds no name for it. Being static, it is the same pointer at each call.
            static const _etag_t* t = new _etag_t{ETAG_SwitchExpression};
            return t;
        }
        static const _etag_t* t = register_etag(ETAG_Var, "Var");
        return t;
    }
    long compare_with(const Expression*) const override { return 0; }
    bool registered_;
};

} // namespace

TEST(Expression, BaseAnswers) {
    Node n(true);
    EXPECT_EQ(n.scloc(), noloc);
    // The base ignores the position and falls back on eval, which answers 1.
    EXPECT_EQ(n.eval_with_current_pos(3.0)->get_int(), 1);
    // The default answer is dynamic with an undefined value. The 1 that eval would give does not
    // appear, so a class that knows its value earlier has to override this.
    auto [var, v] = n.eval_in_score();
    EXPECT_EQ(var, VARIABILITY_DYNAMIC);
    EXPECT_TRUE(v->is<UndefValue>());
    EXPECT_EQ(n.is_value(), nullptr);
    EXPECT_FALSE(isa<ScoreConstant>(&n));
    EXPECT_TRUE(n.check_variable_environment());
    EXPECT_TRUE(n.is_simple());
    EXPECT_FALSE(n.auto_delimited());
    EXPECT_TRUE(n.simple_expression());
    EXPECT_TRUE(n.compil_need_terminator());
    // The qualified name is needed because Node declares show with two parameters, which hides the
    // overload without arguments.
    EXPECT_EQ(n.ARoot::show(), "$node");
    std::ostringstream os;
    os << n;
    EXPECT_EQ(os.str(), "$node");
}

TEST(Expression, ValuesShareOneIdentityThatComesFirst) {
    // An integer and a tab answer the same tag, so the kind of a value plays no part when values
    // are ordered against other nodes.
    EXPECT_EQ(IntValue(1).etag(), make_tab({}).forget().etag());
    EXPECT_STREQ(Expression::etag_name(IntValue(1).etag()), "TaggedValue");
    Node var(true);
    // Checked in both directions, since an ordering has to change sign when its operands are
    // swapped.
    EXPECT_LT(IntValue(1).compare(var), 0);
    EXPECT_GT(var.compare(IntValue(1)), 0);
    EXPECT_STREQ(Expression::etag_name(var.etag()), "Var");
}

TEST(Expression, ComparisonOperatorsFollowThePartsOrientation) {
    IntValue one(1), two(2);
    // operator< answers compare > 0.
    EXPECT_FALSE(one < two);
    // Comparing 2 with 1 gives a positive result, so the greater operand is the one that answers
    // true to <. Sorting with this operator would put the largest value first.
    EXPECT_TRUE(two < one);
    EXPECT_TRUE(one > two);
    EXPECT_TRUE(one <= one);
    EXPECT_TRUE(one >= one);
    // Equality goes by numeric value across kinds: the integer 1 equals the float 1.0.
    EXPECT_TRUE(one == FloatValue(1.0));
    EXPECT_TRUE(one != two);
}

TEST(Expression, DefaultEmissionReportsAndWritesAComment) {
    reset_global_error_counter();
    Capture capture;
    TypEnv env;
    std::ostringstream os;
    Node registered(true);
    EXPECT_FALSE(registered.compil(os, env, Tabulation(1), 0));
    // Emission answers false but still writes to the stream: the text of the node inside a C++
    // comment, so the output shows where the expression was.
    EXPECT_EQ(os.str(), "     /* $node*/\n");
    auto errors = capture.texts(LineKind::error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "compilation of 'Var' is not yet implemented");

    capture.clear();
    std::ostringstream os2;
    Node unregistered(false);
    EXPECT_FALSE(unregistered.compil(os2, env, Tabulation(), 0));
    errors = capture.texts(LineKind::error);
    // Without a registered name there are two lines, in this order: first the failed lookup of the
    // name, quoting the printed node, then the message that emission is missing.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "expression not registered: $node");
    EXPECT_EQ(errors[1], "compilation of the unregistered expression not yet implemented");
}

TEST(Expression, DefaultTypingReportsAndAnswersTheErrorType) {
    reset_global_error_counter();
    Capture capture;
    TypEnv env;
    // Each row pairs a setting of the flag with the complete list of error lines it must cause, in
    // order.
    const struct {
        bool registered;
        std::vector<std::string> errors;
    } cases[] = {
        {true, {"typing of 'Var' is not yet implemented"}},
        {false,
         {"expression not registered: $node",
          "typing of the unregistered expression not yet implemented"}},
    };
    for (const auto& c : cases) {
        // The capture is shared by the rows, so lines left from the previous row would be counted
        // against this one.
        capture.clear();
        Node node(c.registered);
        // The answer is a type object that says it is an error, not a null pointer, so callers can
        // go on querying it.
        EXPECT_TRUE(node.ctype(env)->is_error());
        EXPECT_EQ(capture.texts(LineKind::error), c.errors);
    }
}
