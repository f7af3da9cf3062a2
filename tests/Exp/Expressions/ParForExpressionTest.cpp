/*
 * Checks how a forall node runs its body over a set, what it reports for a set it refuses, and how
 * it prints, compares and is freed. Most tests build a node with the fixture's helpers, evaluate
 * it, and compare what the body did through the text that "@record" gathers. That text and the
 * captured errors grow from one evaluation to the next, so the loops over cases that check them
 * per case clear them first. The last test works on an instance of its own, because the
 * destruction of that instance is what it exercises.
 */
#include "Exp/Functions/FunctionTestSupport.h"

#include "Exp/Compilation/TypEnv.h"
#include "Exp/Expressions/ParForExpression.h"
#include "Exp/Functions/FunctionBody.h"
#include "Exp/Values/TabLimits.h"

#include <climits>
#include <cmath>
#include <sstream>

using namespace ft;

namespace {

// "@record": appends its printed arguments to a log, and one element to `grow` when set.
struct RecordFunction : PredefinedFunction {
    explicit RecordFunction(GlobalEnvironment* env)
        : PredefinedFunction(env, "@record", -1, false) {}
    Value apply(_param_t& args) const override {
        // Arguments are joined by ":" and a call ends with a space, so the arguments 1 and "a" add
        // 1:"a" and a space. A call without arguments adds nothing.
        for (size_t i = 0; i < args.size(); ++i)
            log += args[i]->ARoot::show() + (i + 1 < args.size() ? ":" : " ");
        // When `grow` is the tab being iterated, the set gets longer while the loop is still
        // running over it.
        if (grow) grow->push_back(IntValue(99));
        return Value();
    }
    // Mutable because apply() is const, yet the log is its only visible effect.
    mutable std::string log;
    tab_t grow;
};

class ForallTest : public FunctionTest {
protected:
    ForallTest() { record = new RecordFunction(&genv); }
    Expression* rec(std::vector<Expression*> args) {
        return new CallExpression(&core, fct(record), std::move(args), line(2));
    }
    // Without a body of its own, the node records $x, so the log lists the values taken by the
    // variable in order.
    ParForExpression* forall(Expression* set, Expression* body = nullptr) {
        return own(new ParForExpression(&core, "$x", set, body ? body : rec({var("$x")}), line(1)));
    }
    // The two-variable form records the key and the value of each entry in a single call, which
    // the log shows as key:value.
    ParForExpression* forall2(Expression* set) {
        return own(
            new ParForExpression(&core, "$k", "$v", set, rec({var("$k"), var("$v")}), line(1)));
    }
    // `shared` receives the very pointer given to the TabValue, not a copy of the elements, so a
    // test can reach the tab after the node is built.
    static Expression* tab_of(std::vector<long> xs, tab_t* shared = nullptr) {
        auto t = std::make_shared<data_tab_t>();
        for (long x : xs)
            t->push_back(IntValue(x));
        if (shared) *shared = t;
        return new TabValue(t);
    }
    RecordFunction* record;
};

} // namespace

TEST_F(ForallTest, IteratesOverEachKindOfSet) {
    // Key 2 is inserted before key 1, while the expected log starts with 1: the iteration follows
    // the order of the keys, not of insertion.
    auto map = std::make_shared<map_t>();
    (*map)[IntValue(2)] = string_value("b");
    (*map)[IntValue(1)] = string_value("a");
    // A number n counts from 0 towards n and stops before it: 3 gives 0 1 2 and -3 gives 0 -1 -2.
    // A float loses its fraction first, so 2.9 runs as 2 and -1.5 as -1, which leaves the single
    // value 0. Zero and the proc run nothing.
    struct Case {
        ParForExpression* node;
        std::string log;
    } cases[] = {
        {forall(tab_of({5, 6, 7})), "5 6 7 "},
        {forall2(new MapValue(map)), "1:\"a\" 2:\"b\" "},
        {forall(i(3)), "0 1 2 "},
        {forall(i(-3)), "0 -1 -2 "},
        {forall(new FloatValue(2.9)), "0 1 "},
        {forall(new FloatValue(-1.5)), "0 "},
        {forall(i(0)), ""},
        {forall(new ProcValue(proc_t{&genv, unique_id("::nothing")})), ""},
    };
    for (Case& c : cases) {
        record->log.clear();
        Value v = eval(c.node);
        EXPECT_EQ(record->log, c.log) << text(*c.node);
        // The loop has no value of its own, whether the body ran several times or not at all.
        EXPECT_TRUE(v->is<UndefValue>());
    }
    // Checked once after all the cases: the sets that run nothing are accepted in silence too.
    EXPECT_TRUE(errors().empty());
}

TEST_F(ForallTest, TheBodyCannotLengthenTheIteration) {
    tab_t shared;
    ParForExpression* f = forall(tab_of({1, 2, 3}, &shared));
    // From here each call of the body appends 99 to the set. Three iterations bring the size from
    // 3 to 6, yet the log stays at 1 2 3. A loop that looked at the current size would find a new
    // element each time and not end.
    record->grow = shared;
    eval(f);
    EXPECT_EQ(record->log, "1 2 3 ");
    EXPECT_EQ(shared->size(), 6u);
}

TEST_F(ForallTest, AReturnEndsOnlyTheCurrentIteration) {
    // forall $x in 3 { @record($x) ; return $x ; @record(100) } ; 8
    std::list<Expression*> body{rec({var("$x")}), new ReturnExpression(var("$x"), line(2)),
                                rec({i(100)})};
    auto* loop =
        new ParForExpression(&core, "$x", i(3), new SeqExpression(&body, line(2)), line(1));
    // The 8 after the loop is the result of the function, which shows that a return in the body
    // leaves neither the loop nor the function around it. A missing "100" in the log shows that
    // the rest of the iteration was skipped.
    std::list<Expression*> seq{loop, i(8)};
    std::list<Var*> ps{var("$y")};
    auto* f = new UserFunction(&genv, "$f", &ps, nullptr, new SeqExpression(&seq, line(1)), line(1),
                               true, nullptr, &core);
    // One place for the parameter $y; its value plays no part in the result.
    local_pack<> p(1);
    EXPECT_EQ(f->apply(*p)->get_int(), 8);
    EXPECT_EQ(record->log, "0 1 2 ");
}

TEST_F(ForallTest, BadSetsAreReportedAndNothingRuns) {
    // The limit bounds the length of a range, whatever its sign. LONG_MIN is the delicate case,
    // since its opposite does not fit in a long, and 1e300 is beyond the range of a long
    // altogether.
    const std::string limit = std::to_string(max_tab_size);
    struct Case {
        ParForExpression* node;
        std::string error;
    } cases[] = {
        {forall2(tab_of({1})),
         "Bad iteration 'for $k, $v in ...' : iteration set 'Tab' requires only one var"},
        {forall2(i(2)), "Bad iteration 'for $k, $v in ...' : iteration set 'Int' requires only "
                        "one var"},
        {forall(new MapValue(std::make_shared<map_t>())),
         "Bad argument in iteration 'for $x in ...' : iteration set 'Map' requires two vars"},
        {forall(string_value("s")->clone()),
         "Bad argument in iteration 'for $x in ...' : iteration set is 'String'"},
        {forall(new FloatValue(std::nan(""))),
         "Bad argument in iteration 'for $x in ...' : range nan is not a finite number"},
        {forall(new FloatValue(-HUGE_VAL)),
         "Bad argument in iteration 'for $x in ...' : range -inf is not a finite number"},
        {forall(new FloatValue(1e300)),
         "Bad argument in iteration 'for $x in ...' : range 1e+300.0 is longer than " + limit},
        {forall(i(static_cast<long>(max_tab_size) + 1)),
         "Bad argument in iteration 'for $x in ...' : range " + std::to_string(max_tab_size + 1) +
             " is longer than " + limit},
        {forall(i(LONG_MIN)), "Bad argument in iteration 'for $x in ...' : range " +
                                  std::to_string(LONG_MIN) + " is longer than " + limit},
    };
    for (Case& c : cases) {
        // Exactly two error lines are expected for each case, so those of the case before must go.
        capture.clear();
        record->log.clear();
        EXPECT_TRUE(eval(c.node)->is<UndefValue>());
        EXPECT_EQ(record->log, "");
        // An ASSERT, because the lines below index the two messages.
        ASSERT_EQ(errors().size(), 2u) << c.error;
        EXPECT_EQ(errors()[0], c.error);
        // Then where the set stands: a constant has no location, so the forall's.
        EXPECT_NE(errors()[1].find("score.txt"), std::string::npos) << errors()[1];
    }
}

TEST_F(ForallTest, PrintsAndComparesItsSetAndBody) {
    ParForExpression* one = forall(i(3));
    // `tab` is shared by the printing code and outlives this expectation. One level indents the
    // first and last lines by four spaces, but not the body's line.
    tab = Tabulation(1);
    EXPECT_EQ(text(*one), "    forall $x in 3 {\n@record($x)\n    }\n");
    tab = Tabulation();
    EXPECT_EQ(text(*forall2(i(3))), "forall $k, $v in 3 {\n@record($k, $v)\n}\n");
    // The two nodes are built separately: equality comes from the set and the body, not from the
    // identity of the nodes.
    EXPECT_EQ(one->compare(*forall(i(3))), 0);
    EXPECT_NE(one->compare(*forall(i(4))), 0);
    // A copy shares the body function: the variable names are not compared either.
    ParForExpression* copy = own(one->clone());
    EXPECT_EQ(copy->function, one->function);
    EXPECT_EQ(copy->compare(*one), 0);
}

TEST(ForallOwnership, AFunctionHoldingAForallIsFreedOnceWithItsInstance) {
    // Destroyed at the closing brace, after the expectation. A function freed twice would show up
    // there, not as a failed comparison.
    corvala_core instance;
    GlobalEnvironment* env = instance.global_environment();
    // The body's function is made before the holder's name is first seen, so that a table
    // ordered by name would meet it first.
    auto* body = new ParForExpression(&instance, "$i", new IntValue(3),
                                      new Var(&instance, "$i", noloc), noloc);
    std::list<Var*> none;
    auto* holder = new UserFunction(env, "@holder_of_a_forall_made_late", &none, nullptr, body,
                                    noloc, true, nullptr, &instance);
    EXPECT_EQ(env->get_function("@holder_of_a_forall_made_late"), holder);
}
