/*
 * Checks how an object definition gathers its clauses and, when finalized, turns them into an
 * ordinary process. The add_ calls come first and finalize last: until then built is null and the
 * environment finds the definition itself, afterwards it finds the built process. Finalizing also
 * registers functions, such as the predicate that recognizes instances, in an environment that
 * outlives the score. The last tests therefore destroy a score, or never finalize, to see that
 * nothing stays behind.
 */
#include "Tree/Actions/ActionTestSupport.h"

#include "Exp/Expressions/OperatorExpression.h"
#include "Exp/Functions/CallArguments.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Execution/exec.h"
#include "Tree/Actions/Declarations.h"
#include "Tree/Actions/Group.h"
#include "Tree/Actions/Reactions.h"
#include "Tree/ObjDefinition.h"

#include <regex>

using namespace at;

namespace {

struct ObjTest : ActionTest {
    GlobalEnvironment* env() { return core.global_environment(); }
    // The parameter list is a local that dies on return, so its address is good only during
    // construction. The score that is passed owns the object, which is why no test deletes it;
    // another score can be given when its end is what is tested.
    ObjProc* object(const std::string& name, Score* in = nullptr) {
        std::list<Var*> params{var("$p")};
        return new ObjProc(&core, in ? in : &score, name, &params, nullptr, tt::line(1));
    }
    // Unlike the list in object(), this one is allocated here and handed over with the clause.
    ObjProc::Params params(std::initializer_list<const char*> names) {
        auto* l = new std::list<Var*>;
        for (const char* n : names)
            l->push_back(var(n));
        return {l, nullptr};
    }
    // A message with the single argument 1, so that say("init") prints as init 1 in the listings.
    ActionList* say(const char* what) {
        return new ActionList{
            Action::make_message(&core, str(what), lines({{num(1)}}), tt::line(5))};
    }
    // The body of the built process, each action's kind and first line.
    std::vector<std::string> body_of(const ObjProc* o) {
        std::vector<std::string> out;
        for (const Action* a : o->built->body->written_body()) {
            // The indentation is shared by all printing, so it is reset for each action to start
            // at the left margin. Generated names lose their numbered prefix, and the cut at the
            // first newline leaves only the head of a compound action.
            tab = Tabulation();
            std::string t = std::regex_replace(a->show(), std::regex(R"(__anonymous\d+_)"), "");
            out.push_back(t.substr(0, t.find('\n')));
        }
        return out;
    }
    // The argument cell lives on the stack, which is enough because apply is over before the
    // function returns.
    Value apply(const FunctionDefinition* f, Value v) {
        Value cells[1];
        _param_t args(1, cells);
        args[0] = v;
        return f->apply(args);
    }
};

} // namespace

TEST_F(ObjTest, BeforeFinalizeTheListingSaysSo) {
    ObjProc* o = object("obj::O");
    EXPECT_EQ(o->show(), "<un-finalized obj::O>");
    EXPECT_EQ(env()->get_proc("obj::O"), o);
    EXPECT_EQ(o->is_obj_def(), o);
}

// The clauses are deliberately mixed in the source. In the built body the parameters come first,
// then the hidden variables, $THISOBJ and one reaction for each action method; the locals, init
// and reaction clauses follow in source order. Thus m2, written after the reaction on $x, still
// precedes $x in the result.
TEST_F(ObjTest, ClausesTakeTheirPlaceInTheBuiltBody) {
    ObjProc* o = object("obj::O");
    o->add_local(new std::list<Var*>{var("$x")}, tt::line(2));
    o->add_init(say("init"), tt::line(3));
    o->add_local(new std::list<Var*>{var("$y")}, tt::line(4));
    o->add_method("m1", params({"$u"}), say("m1"), nullptr, tt::line(5));
    o->add_reaction(var("$x"), nullptr, say("react"), nullptr, nullptr, tt::line(6));
    o->add_method("m2", params({}), say("m2"), nullptr, tt::line(7));
    o->add_abort(say("bye"), tt::line(8));
    o->add_abort(say("again"), tt::line(9));
    o->finalize(&score, nullptr, tt::line(10));
    ASSERT_NE(o->built, nullptr);
    // The name now leads to the built process, and the two objects point at each other through
    // is_obj_instance and owner.
    EXPECT_EQ(env()->get_proc("obj::O"), o->built);
    EXPECT_EQ(o->built->is_obj_instance(), o);
    EXPECT_EQ(o->built->owner, o);
    // Hidden variables: the trigger last, the method results and argument copies before.
    ASSERT_FALSE(o->hidden_vars.empty());
    EXPECT_EQ(o->hidden_vars.back()->name, "__trigger_action_method");
    const std::vector<std::string> expected = {
        "@local $p",
        "@local $m2, $m1, $u, __trigger_action_method",
        "@local $THISOBJ",
        "let $THISOBJ := $MYSELF ",
        "WHENEVER  ( __trigger_action_method == " + std::to_string(unique_id("m1").number()) +
            " ) ",
        "WHENEVER  ( __trigger_action_method == " + std::to_string(unique_id("m2").number()) +
            " ) ",
        "@local $x",
        "init 1",
        "@local $y",
        "WHENEVER  ( $x ) ",
        "inf s @assert true ",
    };
    EXPECT_EQ(body_of(o), expected);
    int overriding = 0;
    for (const Action* a : o->built->body->written_body())
        if (const auto* w = dyn_cast<WhenAction>(a)) overriding += w->override_;
    // The body has three WhenAction reactions, two for the methods and one for the clause on $x,
    // but just two of them override.
    EXPECT_EQ(overriding, 2);
    // The method functions are the built process's.
    EXPECT_NE(o->method(unique_id("m1")), nullptr);
    EXPECT_NE(o->method(unique_id("m2")), nullptr);
    // Comparing addresses shows one dictionary shared by both objects, not two with equal
    // contents.
    EXPECT_EQ(&o->dico_method(), &o->built->dico_method());
    // The abort clauses make one handler, in source order.
    Action* handler = get_action_at_kill(o->built->body->attributes);
    ASSERT_NE(handler, nullptr);
    tab = Tabulation();
    const std::string h = handler->show();
    // Comparing the positions in the printed handler checks the order without fixing the rest of
    // the text.
    EXPECT_LT(h.find("bye"), h.find("again"));
}

TEST_F(ObjTest, WithoutActionMethodsThereIsNoTrigger) {
    ObjProc* o = object("obj::O");
    // This method's body is an expression, not a list of actions. It becomes a function and needs
    // no reaction to start it, hence no trigger variable.
    o->add_method("f", params({"$z"}), var("$z"), tt::line(2));
    o->finalize(&score, nullptr, tt::line(3));
    for (const Var* v : o->hidden_vars)
        EXPECT_NE(v->name, "__trigger_action_method");
    EXPECT_NE(o->method(unique_id("f")), nullptr);
}

TEST_F(ObjTest, AMethodNameDefinedTwiceKeepsTheFirst) {
    ObjProc* o = object("obj::O");
    o->add_method("f", params({}), num(1), tt::line(2));
    o->add_method("f", params({}), num(2), tt::line(3));
    o->finalize(&score, nullptr, tt::line(4));
    const std::vector<std::string> e = errors();
    // Two reports are expected: the first must name the method and the object, while the second
    // may stand anywhere after it.
    ASSERT_FALSE(e.empty());
    EXPECT_NE(e.front().find("Method 'f' for process obj::O already defined"), std::string::npos);
    EXPECT_TRUE(std::any_of(e.begin(), e.end(), [](const std::string& s) {
        return s.find("method redefinition") != std::string::npos;
    }));
}

TEST_F(ObjTest, ThePredicateKnowsTheInstancesOfItsObject) {
    ObjProc* o = object("obj::O");
    o->finalize(&score, nullptr, tt::line(2));
    ObjProc* other = object("obj::Other");
    other->finalize(&score, nullptr, tt::line(3));
    std::list<Var*> none;
    ActionList body;
    auto* plain =
        new UserProc(&core, &score, "::plain", &none, nullptr, &body, nullptr, tt::line(4));
    // The predicate's name comes from the object's: obj::O gives @is_obj_O.
    const FunctionDefinition* is_o = env()->get_function("@is_obj_O");
    ASSERT_NE(is_o, nullptr);
    // The shared pointers keep the three instances alive during the calls, since the predicate
    // receives only a uid and must find the instance through it. The uid 999999 stands for one
    // that can no longer be found; the answer is then false and not an error.
    SharedPtr<CorvTimer> mine(new CorvTimer(&core)), theirs(new CorvTimer(&core)),
        process(new CorvTimer(&core));
    mine->set_proc(o->built);
    theirs->set_proc(other->built);
    process->set_proc(plain);
    const struct {
        const char* what;
        Value arg;
        bool answer;
    } cases[] = {
        {"an instance of the object", ExeValue(mine->uid()), true},
        {"an instance of another object", ExeValue(theirs->uid()), false},
        {"an instance of a plain process", ExeValue(process->uid()), false},
        {"a number", IntValue(3), false},
        {"an instance that has ended", ExeValue(999999), false},
    };
    for (const auto& c : cases) {
        const Value v = apply(is_o, c.arg);
        // The type is asserted first because the next line reads the value as a boolean.
        ASSERT_TRUE(v->is<BoolValue>()) << c.what;
        EXPECT_EQ(v->as<BoolValue>()->val, c.answer) << c.what;
    }
}

TEST_F(ObjTest, AFailedLoadLeavesNoFunctionOfItsObjects) {
    {
        // The inner block ends this score while the core and its environment go on, which is the
        // situation after a load that failed. The lookups inside the block show that the functions
        // did exist, so the null results after it come from the score's destruction.
        Score failed(&owner, "failed.txt", false, false);
        ObjProc* o = object("obj::Gone", &failed);
        o->add_method("f", params({}), num(1), tt::line(2));
        o->add_broadcast("@shout", params({"$w"}), var("$w"), tt::line(3));
        o->finalize(&failed, nullptr, tt::line(4));
        EXPECT_NE(env()->get_function("@is_obj_Gone"), nullptr);
        EXPECT_NE(env()->get_function("@shout"), nullptr);
    }
    EXPECT_EQ(env()->get_function("@is_obj_Gone"), nullptr);
    EXPECT_EQ(env()->get_function("@shout"), nullptr);
    EXPECT_EQ(env()->get_proc("obj::Gone"), nullptr);
}

TEST_F(ObjTest, AnObjectNeverFinalizedFreesItsClauses) {
    // The definition holds one clause of each kind that owns something: variables, actions,
    // attributes, expressions and an abort list. As finalize is not called, no built process takes
    // them over and the definition must free them itself.
    ObjProc* o = object("obj::O");
    o->add_local(new std::list<Var*>{var("$x")}, tt::line(2));
    o->add_method("m", params({"$u"}), say("m"), tt::attrs({tt::label("L")}), tt::line(3));
    o->add_reaction(var("$x"), num(1), nullptr, nullptr, tt::line(4));
    o->add_broadcast("@b", params({}), num(1), tt::line(5));
    o->add_abort(say("bye"), tt::line(6));
    EXPECT_EQ(o->built, nullptr);
    // The score frees it; the sanitizers check that nothing is left.
}
