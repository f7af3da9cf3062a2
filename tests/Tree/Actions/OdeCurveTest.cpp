// ODE curve actions: what the action holds, its listing, the crossing functions of its
// events, the typing of its functions and the one compilation of a load.
#include "Tree/Actions/ActionTestSupport.h"

#include "Exp/Functions/Function.h"
#include "Exp/Functions/UserFunction.h"
#include "Support/Reports.h"
#include "Tree/Actions/Curves.h"
#include "Tree/Actions/OdeCurve.h"

#include <functional>

using namespace at;

namespace {

// A function with a name and an arity but no useful result. The tests compare its address, its
// name or its type and do not depend on what apply returns.
struct Rhs : FunctionDefinition {
    Rhs(const std::string& name, long arity) : FunctionDefinition(name, arity, noloc) {}
    Value apply(_param_t&) const override { return Value(); }
};

// A compiled entry that the compilation test recognises by its address.
long native_rhs(double, const std::vector<double>*, std::vector<double>*) {
    return 0;
}
double native_zcross(double, const std::vector<double>*) {
    return 0;
}

yy::location here() {
    return tt::line(6);
}

// Prints an expression through its own show, for comparing a function body; whole actions are
// printed with text instead.
std::string text_of(const Expression* e) {
    std::ostringstream os;
    e->show(os, 0);
    return os.str();
}

// The helpers build the pieces of a curve from the inside out: terms, then a system, then events
// added to it, and at last the curve, which is given the fixture's list to join. The tests hold
// their curves in local pointers, which die before the fixture, so a curve can still take itself
// off the list when it is freed.
struct OdeCurveTest : ActionTest {
    // Each has its own name and address, so a test can tell which function landed in which slot.
    // The arity of 3 agrees with the three parameters of native_rhs, while a printed term shows
    // only the time and the state.
    Rhs f1{"@f1", 3}, f2{"@f2", 3}, reset{"@reset", 3};

    // The time variable can be replaced, which the refusal test uses to pass $T.
    static ode_term_t term(const FunctionDefinition* f, bool implicit = false,
                           const char* t = "$NOW") {
        return ode_term_t{implicit, f, std::string(t), std::string("$y")};
    }
    // The clone is a separate expression that outlives the temporary table. Its two elements are
    // where the dimension 2 comes from when no "dim" parameter is given.
    Expression* tab12() {
        return TabValue(std::make_shared<data_tab_t>(
                            std::initializer_list<Value>{FloatValue(1), FloatValue(2)}))
            .clone();
    }
    // Without a second term the equation has a single function, and the model's fI stays null.
    ode_t system(ode_term_t first, ode_term_t second = {}) {
        ode_t o;
        o.initial = {"$y", tab12()};
        o.equation = {std::string("$y"), first, second};
        return o;
    }
    // The kind of the event is left at its default; callers that want a reset or an equation set
    // what afterwards, on the event already pushed.
    ode_event_t event(Expression* left, Expression* right, int crossing) {
        ode_event_t e;
        e.left = left;
        e.right = right;
        e.crossing = crossing;
        return e;
    }
    // Uses crossing 0, which the listing prints as "==".
    ode_event_t actions_event(Expression* left, Expression* right, ActionList* actions) {
        ode_event_t e = event(left, right, 0);
        e.actions = actions;
        return e;
    }
    // Crossing 1, printed as "=<=". The function may be null: one refusal row passes none on
    // purpose.
    ode_event_t reset_event(const FunctionDefinition* f) {
        ode_event_t e = event(var("$x"), new IntValue(0), 1);
        e.what = ode_event_t::RESET;
        e.reset = {std::string("$y"), f, std::string("$NOW"), std::string("$y")};
        return e;
    }
    // Every curve built here is given the fixture's list, whether or not it ends up on it. The
    // system is moved in, so the caller must not use its copy afterwards.
    OdeCurve* curve(ode_t o, AttributeList* attributes = nullptr, const char* name = "c") {
        std::string n = name;
        return new OdeCurve(&core, &n, nullptr, attributes, std::move(o), nullptr, nullptr, here(),
                            &list);
    }
    AttributeList* grain(double x) { return tt::attrs({new GrainAttribute(beats(x))}); }
    Action* message(const char* receiver) {
        return Action::make_message(&core, str(receiver), lines({{num(1)}}), here());
    }

    OdeCurveList list;
};

// Follows one curve from its construction, where it joins the list, to its destruction, where it
// leaves it.
TEST_F(OdeCurveTest, TheActionHoldsTheModelAndJoinsTheLoad) {
    ActionPtr a(curve(system(term(&f1)), grain(0.5)));
    const OdeCurve& c = *cast<OdeCurve>(a.get());
    EXPECT_TRUE(isa<Bloc>(a.get()));
    EXPECT_FALSE(isa<Curve>(a.get()));
    EXPECT_EQ(c.model->fE, &f1);
    // The system was given one term, and that one is not implicit.
    EXPECT_EQ(c.model->fI, nullptr);
    EXPECT_FALSE(c.model->relative_time);
    // The model points back to the action that holds it.
    EXPECT_EQ(c.model->curve, &c);
    EXPECT_EQ(c.model->grain.eval(), 0.5);
    EXPECT_FALSE(c.refused());
    EXPECT_EQ(list.size(), 1u);
    // From here on c refers to a freed action and must not be used.
    a.reset();
    // A curve freed before its load compiles leaves nothing on the list.
    EXPECT_EQ(list.size(), 0u);
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// These faults are found by the constructor itself: the action exists but is marked as refused and
// never reaches the list, so no later compilation sees it.
TEST_F(OdeCurveTest, RefusedCurvesReportAndStayOutOfTheLoad) {
    struct Case {
        const char* what;
        std::function<ode_t(OdeCurveTest&)> system;
        std::string error;
    };
    const Case cases[] = {
        {"another time variable",
         [](OdeCurveTest& t) { return t.system(term(&t.f1, false, "$T")); },
         "ode curve c: temporal variable must be $NOW or $RNOW (got $T)"},
        {"a negative async",
         [](OdeCurveTest& t) {
             ode_t o = t.system(term(&t.f1));
             // The parameter is written "async", while the report calls it 'async_mode'.
             o.parameters.emplace_back("async", new IntValue(-1));
             return o;
         },
         "parameter 'async_mode' must be positive"},
        {"no initial value",
         [](OdeCurveTest& t) {
             ode_t o = t.system(term(&t.f1));
             // The table is freed by hand before the pointer is cleared: nothing else would refer
             // to it afterwards, and a pointer left in place would dangle.
             delete o.initial.second;
             o.initial.second = nullptr;
             return o;
         },
         "ode curve c: unknown state intialisation"},
    };
    for (const Case& c : cases) {
        // A capture for each row, opened before the curve is built, so that the reports of one row
        // are not mixed with those of another.
        host_console::Capture capture;
        ActionPtr a(curve(c.system(*this), grain(0.5)));
        EXPECT_TRUE(cast<OdeCurve>(a.get())->refused()) << c.what;
        EXPECT_EQ(list.size(), 0u) << c.what;
        const auto texts = reports::errors(capture);
        // Stops the test before front() is called on an empty list.
        ASSERT_FALSE(texts.empty()) << c.what;
        EXPECT_EQ(texts.front(), c.error) << c.what;
    }
}

// The whole listing is compared, so the order of the lines, the spacing and the defaults are all
// part of what is checked.
TEST_F(OdeCurveTest, CurvesPrintTheirSystemEventsAndParameters) {
    struct Case {
        const char* what;
        std::function<Action*(OdeCurveTest&)> build;
        const char* printed;
    };
    const Case cases[] = {
        {"explicit only, defaults",
         [](OdeCurveTest& t) { return t.curve(t.system(term(&t.f1)), t.grain(0.5)); },
         // An unknown dimension is not listed: the reload infers it again.
         "Curve c  @Grain := 0.5\n"
         "{\n"
         "    $y' = explicit::@f1[$NOW, $y]\n"
         "    $y = TAB[1.0, 2.0]\n"
         "\n"
         "    tolR = 0.0001\n"
         "    tolA = 0.0001\n"
         "    order = -1\n"
         "    lapack = false\n"
         "    update_inplace = true\n"
         "    pure = true\n"
         "}\n"},
        {"mixed, with parameters and events",
         [](OdeCurveTest& t) {
             // The first term is explicit and the second implicit, and they are printed in that
             // order, joined by a plus.
             ode_t o = t.system(term(&t.f1), term(&t.f2, true));
             o.parameters.emplace_back("dim", new IntValue(2));
             o.parameters.emplace_back("async", new IntValue(1));
             // Given as "impure" and listed the other way round: true here is printed as "pure =
             // false". The listing also follows its own order, putting update_inplace between dim
             // and async.
             o.parameters.emplace_back("impure", new BoolValue(true));
             // The three events use the crossings -1, 1 and 0, so each crossing operator appears
             // once in the listing.
             o.events.push_back(t.event(t.var("$x"), new IntValue(0), -1));
             // The kind must be set along with the equation: the helper only fills in the two
             // sides and the crossing.
             o.events.back().what = ode_event_t::EQUATION;
             o.events.back().equation = {std::string("$y"), term(&t.f2), {}};
             o.events.push_back(t.reset_event(&t.reset));
             o.events.push_back(
                 t.actions_event(t.var("$x"), t.var("$z"), new ActionList{t.message("hit")}));
             return t.curve(std::move(o), t.grain(0.5));
         },
         // In the order the grammar reads, with the crossing operators it reads: "=>=" is
         // the crossing -1.
         "Curve c  @Grain := 0.5\n"
         "{\n"
         "    $y' = explicit::@f1[$NOW, $y] + implicit::@f2[$NOW, $y]\n"
         "    $y = TAB[1.0, 2.0]\n"
         "\n"
         "    tolR = 0.0001\n"
         "    tolA = 0.0001\n"
         "    order = -1\n"
         "    lapack = false\n"
         "    dim = 2\n"
         "    update_inplace = true\n"
         "    async = 1\n"
         "    pure = false\n"
         "\n"
         "    whenever $x =>= 0 {\n"
         "        $y' = explicit::@f2[$NOW, $y]\n"
         "    }\n"
         "    whenever $x =<= 0 { $y = @reset[$NOW, $y] }\n"
         "    whenever $x == $z\n"
         "    {\n"
         "        hit 1\n"
         "    }\n"
         "}\n"},
    };
    for (const Case& c : cases) {
        ActionPtr a(c.build(*this));
        EXPECT_EQ(text(*a), c.printed) << c.what;
    }
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// An event is watched through one function of the state. A side that is zero is dropped instead of
// subtracted, and the direction is turned round when the dropped side is the left one.
TEST_F(OdeCurveTest, CrossingFunctionsWatchTheDifferenceOfBothSides) {
    struct Case {
        const char* what;
        std::function<Expression*(OdeCurveTest&)> left, right;
        int crossing;
        std::string body;
        int direction;
    };
    // With 0 on the left and $y on the right the difference would be 0 - $y, which falls when $y
    // rises. The body is $y alone, so the crossing 1 becomes -1. With two real sides, $y and 3,
    // the body is $y - 3 and the crossing -1 is kept.
    const Case cases[] = {
        {"zero on the right", [](OdeCurveTest& t) { return t.var("$y"); },
         [](OdeCurveTest&) { return new IntValue(0); }, 1, "$y", 1},
        {"zero on the left", [](OdeCurveTest&) { return new FloatValue(0.0); },
         [](OdeCurveTest& t) { return t.var("$y"); }, 1, "$y", -1},
        {"two sides", [](OdeCurveTest& t) { return t.var("$y"); },
         [](OdeCurveTest&) { return new IntValue(3); }, -1, "$y - 3", -1},
    };
    for (const Case& c : cases) {
        ActionPtr a(curve(system(term(&f1)), grain(0.5)));
        auto& k = *cast<OdeCurve>(a.get());
        // The test owns both sides and passes bare pointers, so they are freed at the end of each
        // row.
        Owned<Expression> left(c.left(*this)), right(c.right(*this));
        // Both are results of the call, preset so that a call which fills in nothing is noticed.
        const FunctionDefinition* f = nullptr;
        int direction = 0;
        EXPECT_TRUE(k.make_difference_fonction(left.get(), right.get(), c.crossing, f, direction));
        ASSERT_NE(f, nullptr) << c.what;
        EXPECT_EQ(direction, c.direction) << c.what;
        // Two arguments, the same number as native_zcross takes.
        EXPECT_EQ(f->nb_args(), 2) << c.what;
        // The generated name starts from the curve's name, here c.
        EXPECT_NE(f->name().find("c_zcross_fct_"), std::string::npos) << c.what;
        EXPECT_EQ(text_of(f->user_defined()->body.get()), c.body) << c.what;
    }
}

// The tables of the model run in parallel, with one slot per event in the order written. An event
// that has no use for a table leaves a null there instead of being left out, so one index serves
// them all.
TEST_F(OdeCurveTest, EventsFillTheirTablesWhenTheFunctionsAreTyped) {
    ode_t o = system(term(&f1));
    // Event 0 has actions only, event 1 a reset only, and event 2 both a reset and an equation.
    o.events.push_back(actions_event(var("$y"), new IntValue(0), new ActionList{message("hit")}));
    o.events.push_back(reset_event(&reset));
    o.events.push_back(event(var("$y"), new IntValue(1), 0));
    o.events.back().what = ode_event_t::RESET_AND_EQUATION;
    o.events.back().reset = {std::string("$y"), &reset, std::string("$NOW"), std::string("$y")};
    o.events.back().equation = {std::string("$y"), term(&f2, true), {}};
    ActionPtr a(curve(std::move(o), grain(0.5)));
    auto& k = *cast<OdeCurve>(a.get());
    TypEnv types;
    // Two separate type objects, so that comparing pointers tells which of the two signatures a
    // function was given.
    const ctype_t rhs(new FctType(cType::integer(), {}));
    const ctype_t zcross(new FctType(cType::real(), {}));
    ASSERT_TRUE(k.add_fct_to_compile(types, rhs, zcross));
    const OdeCurveModel& m = *k.model;
    // Every event gets a crossing function, whatever it does when it fires.
    ASSERT_EQ(m.zcross_functions.size(), 3u);
    for (const FunctionDefinition* f : m.zcross_functions)
        EXPECT_EQ(types[f->name()].get(), zcross.get());
    EXPECT_EQ(types["@f1"].get(), rhs.get());
    // @f2 appears only in the equation of the third event, and @reset only in events: their
    // functions are typed along with the curve's own.
    EXPECT_EQ(types["@f2"].get(), rhs.get());
    EXPECT_EQ(types["@reset"].get(), rhs.get());
    EXPECT_EQ(m.reset_functions, (std::vector<const FunctionDefinition*>{nullptr, &reset, &reset}));
    ASSERT_EQ(m.equation_changes.size(), 3u);
    // The new term is implicit, so it sits in the second half of the pair.
    EXPECT_EQ(m.equation_changes[2].second, &f2);
    EXPECT_EQ(m.equation_changes[0].first, nullptr);
    ASSERT_EQ(k.event_actions.size(), 3u);
    ASSERT_NE(k.event_actions[0], nullptr);
    EXPECT_EQ(k.event_actions[1], nullptr);
    EXPECT_EQ(k.event_actions[0]->parent, &k);
    // The event's actions are walked from their action from here on.
    k.compute_origin(Origin{Origin::event, &score});
    EXPECT_EQ(k.event_actions[0]->origin.kind, Origin::action);
    EXPECT_EQ(Origin(k.event_actions[0]->origin).from, &k);
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// Compiled, an event's actions are wrapped in an action of the curve's own; the listing
// still shows the written actions, so that it reads back to the same curve.
TEST_F(OdeCurveTest, AnEventListsItsWrittenActionsOnceCompiled) {
    // Run with a single action and then with two.
    for (const bool two : {false, true}) {
        ode_t o = system(term(&f1));
        auto* actions = new ActionList{message("hit")};
        if (two) {
            actions->push_back(message("again"));
            // back() is now the second message, so only "again" gets the delay of one beat.
            actions->back()->add_delay(CorvDuration(1.0, RELATIVE));
        }
        o.events.push_back(actions_event(var("$y"), new IntValue(0), actions));
        ActionPtr a(curve(std::move(o), grain(0.5)));
        // Printed before the functions are typed, to be compared with the printing afterwards.
        const std::string written = text(*a);
        auto& k = *cast<OdeCurve>(a.get());
        TypEnv types;
        const ctype_t rhs(new FctType(cType::integer(), {}));
        ASSERT_TRUE(k.add_fct_to_compile(types, rhs, rhs));
        // Proves that the wrapping took place; without it, equal listings would say nothing.
        ASSERT_NE(k.event_actions.at(0), nullptr);
        EXPECT_EQ(text(*a), written) << two;
    }
}

// Here the refusal is checked after the typing step, which returns false and marks the curve as
// refused.
TEST_F(OdeCurveTest, FunctionsThatCannotBeTypedRefuseTheCurve) {
    struct Case {
        const char* what;
        std::function<void(OdeCurveTest&, ode_t&)> change;
        std::string error;
    };
    const Case cases[] = {
        {"a reset without function",
         [](OdeCurveTest& t, ode_t& o) { o.events.push_back(t.reset_event(nullptr)); },
         "ode curve c: unknow function in zcross change state"},
        {"signatures with no translation",
         [](OdeCurveTest&, ode_t& o) {
             o.parameters.emplace_back("signatures", pstring_value("@f1: double"));
         },
         "ode cruve c: bad signature parameter"},
    };
    for (const Case& c : cases) {
        // Open during both the construction and the typing, so the first report is the first of
        // either step.
        host_console::Capture capture;
        ode_t o = system(term(&f1));
        c.change(*this, o);
        ActionPtr a(curve(std::move(o), grain(0.5)));
        auto& k = *cast<OdeCurve>(a.get());
        TypEnv types;
        const ctype_t rhs(new FctType(cType::integer(), {}));
        EXPECT_FALSE(k.add_fct_to_compile(types, rhs, rhs)) << c.what;
        EXPECT_TRUE(k.refused()) << c.what;
        const auto texts = reports::errors(capture);
        ASSERT_FALSE(texts.empty()) << c.what;
        EXPECT_EQ(texts.front(), c.error) << c.what;
    }
}

// Both curves use @f1. One call to the compiler has to serve them both, and each model must then
// receive its compiled function.
TEST_F(OdeCurveTest, OneCompilationServesEveryCurveOfTheLoad) {
    ActionPtr a(curve(system(term(&f1)), grain(0.5), "a"));
    ActionPtr b(curve(system(term(&f1)), grain(0.5), "b"));
    int compilations = 0;
    std::set<std::string> typed;
    OdeCompiler compiler;
    // Takes the place of the real compiler: it counts the calls, notes whether @f1 was typed, and
    // reports success.
    compiler.compile = [&](ScoreEnvironment*, TypEnv& types) {
        ++compilations;
        if (types.exist("@f1")) typed.insert("@f1");
        return true;
    };
    // Whatever function is asked for, the same two entries are returned, so the models can be
    // checked by address.
    compiler.entries = {[](const FunctionDefinition*) { return native_rhs; },
                        [](const FunctionDefinition*) { return native_zcross; }};
    EXPECT_TRUE(OdeCurve::finalize_construction(list, nullptr, compiler));
    EXPECT_EQ(compilations, 1);
    EXPECT_EQ(typed, std::set<std::string>{"@f1"});
    EXPECT_EQ(list.size(), 0u);
    for (const ActionPtr* p : {&a, &b}) {
        const OdeCurveModel& m = *cast<OdeCurve>(p->get())->model;
        EXPECT_EQ(m.fE_compiled, native_rhs);
        EXPECT_TRUE(m.static_setup);
        // Taken from the two elements of the initial table, as no dimension was given.
        EXPECT_EQ(m.dim_value, 2);
    }
    // Nothing waits any more: the next load compiles nothing.
    EXPECT_TRUE(OdeCurve::finalize_construction(list, nullptr, compiler));
    EXPECT_EQ(compilations, 1);
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// The lookup of compiled entries is left unset, since the compilation gives up before there is
// anything to look up.
TEST_F(OdeCurveTest, AFailedCompilationFailsTheLoad) {
    ActionPtr a(curve(system(term(&f1)), grain(0.5)));
    OdeCompiler compiler;
    compiler.compile = [](ScoreEnvironment*, TypEnv&) { return false; };
    EXPECT_FALSE(OdeCurve::finalize_construction(list, nullptr, compiler));
    EXPECT_EQ(errors(), std::vector<std::string>{"OdeCurve: unable to compile ode systems"});
    // The list is emptied on failure too, so the failed curve does not wait for the next load.
    EXPECT_EQ(list.size(), 0u);
}

} // namespace
