/*
 * Checks the C++ text that expression nodes and partially applied functions write through compil,
 * and the errors reported by the forms it does not support. A node's result comes in two parts,
 * the text in a stream and a success flag, and the errors arrive separately through the console
 * capture. The generated loop variables take their numbers from a counter that runs on between
 * programs, so exact texts are compared after emit has replaced the numbers, and the numbering has
 * a test of its own.
 */
#include "Exp/Functions/FunctionTestSupport.h"

#include "Exp/Compilation/TypEnv.h"
#include "Exp/Expressions/OperatorExpression.h"
#include "Exp/Expressions/ParForExpression.h"
#include "Exp/Functions/FunctionBody.h"

#include <regex>
#include <sstream>

using namespace ft;

namespace {

class CompilTest : public FunctionTest {
protected:
    Expression* bin(e_binop op, Expression* a, Expression* b) {
        return new BinaryExpression(line(1), op, a, b);
    }
    // The C++ text at one level of indentation, with the numbers of the generated loop
    // variables (shared by every program) replaced by N.
    template <class Node>
    std::string emit(const Node* e, bool& ok) {
        std::ostringstream os;
        ok = e->compil(os, types, Tabulation(1), 0);
        return std::regex_replace(os.str(), std::regex("(_endloop|_index|_iterset|_next)[0-9]+"),
                                  "$1N");
    }
    TypEnv types;
};

} // namespace

TEST_F(CompilTest, BodyNodesWriteTheirCppText) {
    std::list<Expression*> seq{bin(BINOP_PLUS, i(1), i(2)), new ReturnExpression(i(3), line(1))};
    std::list<Var*> locals{var("$a"), var("$b")};
    // $a gets an initial value and $b none. The scoped expression's expected text declares a
    // alone, though it uses both.
    locals.front()->init.reset(i(1));
    struct Case {
        // A LoopExpression with a count becomes a for loop; one with an end condition becomes a
        // while loop on the negated condition, so false gives while ( ! (false) ). The flag of
        // IfExpression chooses between a conditional expression (true) and an if statement
        // (false).
        Expression* e;
        // A ParForExpression over the literal 3 becomes a counting loop on int, while one over 4 -
        // 1 walks the items that corvala_tab_items gives.
        std::string cpp;
    } cases[] = {
        {new LoopExpression(bin(BINOP_PLUS, i(1), i(2)), nullptr, i(3), line(1)),
         "    auto _endloopN = 3;\n"
         "    for(auto _indexN = 0; _indexN < _endloopN; ++ _indexN)\n"
         "    {\n1 + 2;\n    }\n"},
        {new LoopExpression(new ReturnExpression(i(1), line(1)), new BoolValue(false), nullptr,
                            line(1)),
         "    while ( ! (false) )\n    {\n        return (1);\n    }\n"},
        // Every part of a conditional expression encloses an operator.
        {new IfExpression(bin(BINOP_LT, i(1), i(2)), bin(BINOP_PLUS, i(1), i(2)), i(3), true,
                          line(1)),
         "((1 < 2) ?\n          (1 + 2)\n        : 3)"},
        {new IfExpression(bin(BINOP_OR, i(1), i(0)), new ReturnExpression(i(1), line(1)), i(3),
                          false, line(1)),
         "    if (1 || 0)\n    {\n        return (1);\n    }\n"
         "    else\n    {\n        3;\n    }\n"},
        {new IfExpression(new BoolValue(true), i(1), nullptr, false, line(1)),
         "    if (true)\n    {\n        1;\n    }\n"},
        {new SeqExpression(&seq, line(1)), "    1 + 2;\n    return (3);\n"},
        {new ScopedExpression(&core, &locals, bin(BINOP_MINUS, var("$a"), var("$b")), line(1)),
         // An integer local is a long: "auto" would make it a 32-bit int.
         "    long a = 1;\n\n    a - b"},
        {new ParForExpression(&core, "$i", i(3), bin(BINOP_PLUS, var("$i"), i(1)), line(1)),
         "    auto _itersetN = 3;\n    for(int i = 0; i < _itersetN; ++ i)\n    {\ni + 1;\n    "
         "}\n"},
        {new ParForExpression(&core, "$i", bin(BINOP_MINUS, i(4), i(1)),
                              new ReturnExpression(var("$i"), line(1)), line(1)),
         // A return ends the iteration, not the function.
         "    auto* _itersetN = 4 - 1;\n    for(auto& i : corvala_tab_items(_itersetN))\n    {\n   "
         "     {\n"
         "        {\n            (void)(i);\n            goto _nextN;\n        }\n        }\n"
         "        _nextN: ;\n    }\n"},
    };
    for (Case& c : cases) {
        own(c.e);
        bool ok = false;
        EXPECT_EQ(emit(c.e, ok), c.cpp);
        EXPECT_TRUE(ok) << c.cpp;
    }
    // The capture is not cleared between rows, so this covers the whole table.
    EXPECT_TRUE(errors().empty());
}

TEST_F(CompilTest, LoopsNumberTheirVariablesApart) {
    // The same node is compiled twice into one stream, so the numbers must come from each compil
    // call and not from the node: if the first loop is 8, the second is 9.
    auto* a = own(new LoopExpression(i(1), nullptr, i(2), line(1)));
    std::ostringstream os;
    a->compil(os, types, Tabulation(), 0);
    a->compil(os, types, Tabulation(), 0);
    std::smatch m;
    // The match keeps iterators into the searched string, so the text needs a named variable that
    // outlives the search.
    std::string s = os.str();
    ASSERT_TRUE(std::regex_search(s, m, std::regex("_endloop([0-9]+) =[^]*_endloop([0-9]+) =")));
    EXPECT_EQ(std::stol(m[2]), std::stol(m[1]) + 1);
}

TEST_F(CompilTest, UnsupportedNodesRefuse) {
    std::vector<SwitchExpression::case_t> cases{{i(1), i(10)}};
    std::vector<std::pair<Var*, Expression*>> bindings{{var("$a"), i(1)}};
    std::list<Var*> none;
    struct Case {
        Expression* e;
        std::string error;
    } refused[] = {
        {new ParForExpression(&core, "$k", "$v", i(1), i(2), line(7)),
         "compilation: Forall on maps not yet implemented"},
        {new SwitchExpression(&core, i(1), &cases, line(1)),
         "compilation of 'Switch' is not yet implemented"},
        {new WithExpression(&core, &bindings, var("$a"), line(1)),
         "compilation of 'With' is not yet implemented"},
        {new LambdaExpression(&core, &none, i(1), line(1)),
         "compilation of 'Lambda' is not yet implemented"},
    };
    for (Case& c : refused) {
        capture.clear();
        own(c.e);
        // Starts as true so that the false below can only come from the node's compil.
        bool ok = true;
        emit(c.e, ok);
        EXPECT_FALSE(ok);
        ASSERT_FALSE(errors().empty());
        EXPECT_EQ(errors().front(), c.error);
    }
    EXPECT_NE(errors().size(), 0u);
}

TEST_F(CompilTest, PartialApplicationsBecomeLambdas) {
    std::list<Var*> ps{var("$a"), var("$b"), var("$c")};
    auto* f = new UserFunction(&genv, "$f", &ps, nullptr, i(0), line(1), true, nullptr, &core);
    types.define("$f", cType::integer());
    // One value is given for a function of three parameters, so the lambda takes the remaining two
    // as x1 and x2 and passes the 5 ahead of them.
    local_pack<> one(1);
    (*one)[0] = IntValue(5);
    PartiallyAppliedFunction first(*f, *one, line(3));
    bool ok = false;
    EXPECT_EQ(emit(&first, ok), "([](auto x1, auto x2){ return f_f(5, x1, x2); })");
    EXPECT_TRUE(ok);

    local_pack<> all(3);
    (*all)[0] = IntValue(5);
    (*all)[2] = IntValue(7);
    // The mask 0b101 marks arguments 0 and 2 as given and leaves a hole at 1. Such a gap between
    // given values is refused, before any text is written.
    PartiallyAppliedFunction holes(*f, *all, arg_mask_t(0b101), line(3));
    std::ostringstream os;
    EXPECT_FALSE(holes.compil(os, types, Tabulation(), 0));
    EXPECT_EQ(os.str(), "");
    // The refusal makes two reports: the reason first, then a message that names the score file.
    ASSERT_EQ(errors().size(), 2u);
    EXPECT_EQ(errors()[0],
              "compilation: non contiguous PartiallyAppliedFunction not yet implemented");
    EXPECT_NE(errors()[1].find("score.txt"), std::string::npos);
}
