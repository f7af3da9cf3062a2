// ODE curves: the choice of the right-hand sides, the checks that refuse a curve, the
// parameters, what is settled at load time, and the list of a load.
#include "Tree/Curves/CurveTestSupport.h"

#include "Exp/Functions/Function.h"
#include "Tree/Curves/OdeCurveModel.h"

using namespace ct;

namespace {

// A function reduced to its name and arity, which is what the checks on a right-hand side look at.
// apply gives an empty Value, which is enough here because no equation is ever integrated.
struct Rhs : FunctionDefinition {
    Rhs(const std::string& name, long arity) : FunctionDefinition(name, arity, noloc) {}
    Value apply(_param_t&) const override { return Value(); }
};

// Its result is not used; the tests compare its address to see that a curve took the compiled
// entry.
long native_rhs(double, const std::vector<double>*, std::vector<double>*) {
    return 0;
}

// A compiler that compiled every right-hand side.
const OdeCompiledEntries every_rhs{[](const FunctionDefinition*) { return native_rhs; }, nullptr};

// Provides two right-hand sides with the accepted three arguments and one with two, for the arity
// check. The helpers build a valid system that a test then spoils in one place.
struct OdeCurveModelTest : CurveTest {
    Rhs f1{"@f1", 3}, f2{"@f2", 3}, two{"@two", 2};

    static ode_term_t term(const FunctionDefinition* f, bool implicit = false,
                           const char* t = "$NOW", const char* y = "$y") {
        return ode_term_t{implicit, f, std::string(t), std::string(y)};
    }
    // The initial tab has two elements, so the system has dimension 2 unless a test changes it.
    // The clone gives the ode_t a copy of its own, apart from the expression the fixture keeps,
    // which is why tests may delete it. Leaving out second passes a term without a function.
    ode_t system(ode_term_t first, ode_term_t second = {}) {
        ode_t o;
        o.initial = {"$y", expr(make_tab({FloatValue(1), FloatValue(0)}))->clone()};
        o.equation = {std::string("$y"), first, second};
        return o;
    }
    // The model takes over the ode_t by move. With the default null list the curve is not
    // registered for a compilation, and the test has to call finalize itself.
    std::unique_ptr<OdeCurveModel> model(ode_t o, OdeCurveList* list = nullptr,
                                         CorvDuration grain = CorvDuration(0.1, ABSOLUTE)) {
        return std::make_unique<OdeCurveModel>(&core, &curve, std::move(o), grain,
                                               CorvDuration(0.0, RELATIVE), list);
    }
    static std::string fname(const FunctionDefinition* f) { return f ? f->name() : "-"; }
};

// The implicit flag of a term, not its place, decides which side it fills: an implicit @f1
// followed by an explicit @f2 gives fE = @f2 and fI = @f1. Two named functions of the same kind
// are refused. Where the first term has no function, a named second term supplies the side.
TEST_F(OdeCurveModelTest, TheTermsChooseTheExplicitAndImplicitSides) {
    // Expected twice when the first term has no function and the second is left out: one report
    // for each term.
    const std::string unknown =
        "ode curve c: unknown evolution functions (function must be defined prior ode)";
    struct Case {
        ode_term_t first, second;
        std::string fE, fI;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {term(&f1), {}, "@f1", "-", {}},
        {term(&f1), term(&f2), "-", "-", {"ode curve c: at most one explicit term is allowed"}},
        {term(&f1), term(&f2, true), "@f1", "@f2", {}},
        {term(nullptr), term(&f2), "@f2", "-", {}},
        {term(&f1, true), {}, "-", "@f1", {}},
        {term(&f1, true), term(&f2), "@f2", "@f1", {}},
        {term(&f1, true),
         term(&f2, true),
         "-",
         "-",
         {"ode curve c: at most one implicit term is allowed"}},
        {term(nullptr, true), term(&f2, true), "-", "@f2", {}},
        {term(nullptr, true),
         term(nullptr, true),
         "-",
         "-",
         {unknown, "ode curve c: at most one implicit term is allowed"}},
        {term(nullptr, true), {}, "-", "-", {unknown, unknown}},
        {term(nullptr), {}, "-", "-", {unknown, unknown}},
        // One refused side refuses the whole curve.
        {term(&two),
         term(&f2, true),
         "-",
         "-",
         {"ode curve c: bad argument number for function @two (expect 3, got 2"}},
    };
    for (const Case& c : cases) {
        host_console::Capture capture;
        auto m = model(system(c.first, c.second));
        EXPECT_EQ(fname(m->fE), c.fE) << fname(c.first.function) << fname(c.second.function);
        EXPECT_EQ(fname(m->fI), c.fI) << fname(c.first.function) << fname(c.second.function);
        // errors_of drops the internal-fault reports, so the comparison covers the messages meant
        // for the user, in their order.
        EXPECT_EQ(errors_of(capture), c.errors)
            << fname(c.first.function) << fname(c.second.function);
        // A curve counts as refused exactly when it has neither side. @two with @f2 shows this:
        // @f2 alone would be valid, but the wrong arity of @two clears both.
        EXPECT_EQ(m->refused(), c.fE == "-" && c.fI == "-");
    }
}

// Each case spoils one aspect of a valid system and expects one error, so a check that fails must
// not set off messages from later ones.
TEST_F(OdeCurveModelTest, ChecksRefuseTheCurveWithTheirTexts) {
    struct Case {
        const char* what;
        std::function<void(ode_t&)> change;
        std::string error;
    };
    const Case cases[] = {
        {"another time variable", [](ode_t& o) { o.equation.first.first = "$T"; },
         "ode curve c: temporal variable must be $NOW or $RNOW (got $T)"},
        {"two time variables", [&](ode_t& o) { o.equation.second = term(&f2, true, "$RNOW"); },
         "ode curve c: temporal variable mismatch: cannot use both $NOW and $RNOW"},
        {"another state variable",
         [&](ode_t& o) { o.equation.second = term(&f2, true, "$NOW", "$z"); },
         "ode curve c: state variable mismatch: use both $y and $z"},
        {"no initial value",
         [](ode_t& o) {
             // The ode_t holds a heap copy, so it is freed before the pointer is cleared; clearing
             // alone would leak it.
             delete o.initial.second;
             o.initial.second = nullptr;
         },
         "ode curve c: unknown state intialisation"},
        {"a negative asynchronous mode",
         [](ode_t& o) {
             o.parameters.push_back({"async", new IntValue(-1L)});
         },
         "parameter 'async_mode' must be positive"},
        {"a fractional asynchronous mode",
         [](ode_t& o) {
             // An asynchronous mode has to be an integer: 1.5 is turned down as not a number, and
             // -1 above for its sign.
             o.parameters.push_back({"async", new FloatValue(1.5)});
         },
         "parameter 'async_mode' must be a number"},
    };
    for (const Case& c : cases) {
        host_console::Capture capture;
        ode_t o = system(term(&f1));
        c.change(o);
        OdeCurveList list;
        auto m = model(std::move(o), &list);
        EXPECT_EQ(errors_of(capture), std::vector<std::string>{c.error}) << c.what;
        EXPECT_TRUE(m->refused()) << c.what;
        // A rejected mode is not stored, so async keeps its initial 0.
        EXPECT_EQ(m->async, 0) << c.what;
        EXPECT_EQ(list.size(), 0u) << c.what; // a refused curve is never compiled
    }
}

// A parameter is static when it is a constant of the expected type, and its value is then stored
// at construction. The integer 1 for tolR is not converted to a float, so tolR stays non-static.
// The option names are inverted in the model: "impure" true clears pure, and "update_new" true
// clears update_inplace.
TEST_F(OdeCurveModelTest, ParametersAreStaticOnlyAsConstantsOfTheirKind) {
    ode_t o = system(term(&f1, false, "$RNOW"));
    o.parameters = {{"order", new IntValue(3L)},    {"tolR", new IntValue(1L)},
                    {"tolA", new FloatValue(1e-6)}, {"impure", new BoolValue(true)},
                    {"async", new IntValue(2L)},    {"update_new", new BoolValue(true)}};
    auto m = model(std::move(o));
    // Comes from $RNOW as the time variable of the term; the other tests use $NOW.
    EXPECT_TRUE(m->relative_time);
    EXPECT_TRUE(m->order_static);
    EXPECT_EQ(m->order_value, 3);
    EXPECT_FALSE(m->tolR_static); // an integer where a float is expected
    EXPECT_TRUE(m->tolA_static);
    EXPECT_EQ(m->tolA_value, 1e-6);
    EXPECT_TRUE(m->lapack_static); // the default
    EXPECT_EQ(m->dim, nullptr);
    EXPECT_FALSE(m->pure);
    EXPECT_FALSE(m->update_inplace);
    EXPECT_EQ(m->async, 2);
    EXPECT_FALSE(m->refused());
    // Not static: nothing is settled at load time and the curve is kept.
    EXPECT_TRUE(m->finalize(every_rhs));
    // One non-static parameter is enough to put off the whole setup. finalize still returns true,
    // so a false static_setup does not mean failure.
    EXPECT_FALSE(m->static_setup);
}

// finalize works out the dimension from 'dim', from the initial tab, or from both if they agree.
// The system has a tab of 2, so an explicit 2 passes and 3 is refused. A 'dim' of 2.0 is refused
// too, because it is a Float, even though its value matches.
TEST_F(OdeCurveModelTest, TheDimensionIsSettledAtLoadTimeOrTheCurveRefused) {
    struct Case {
        const char* what;
        std::function<void(ode_t&)> change;
        std::string error; // empty: accepted with dimension 2
    };
    const Case cases[] = {
        {"the initial tab", [](ode_t&) {}, ""},
        {"a matching dim",
         [](ode_t& o) {
             o.parameters.push_back({"dim", new IntValue(2L)});
         },
         ""},
        {"a dim that differs",
         [](ode_t& o) {
             o.parameters.push_back({"dim", new IntValue(3L)});
         },
         "OdeCurve c: specification of 'dim' and initial value y differs (3 and 2)"},
        {"an initial value that is not a tab",
         [](ode_t& o) {
             delete o.initial.second;
             o.initial.second = new FloatValue(1);
         },
         "OdeCurve c: initial y value is not a tab"},
        {"a dim that is not a number",
         [](ode_t& o) {
             o.parameters.push_back({"dim", new FloatValue(2.0)});
         },
         "OdeCurve c: specification of 'dim' is not a number (got a Float)"},
        {"nothing to infer from",
         [this](ode_t& o) {
             delete o.initial.second;
             // The size of a variable's value is not known at load time, and there is no 'dim' to
             // fall back on.
             o.initial.second = var("$y0");
         },
         "OdeCurve c: unable to infer the dimension of the system. try to put an explicit 'dim' "
         "parameter"},
    };
    for (const Case& c : cases) {
        ode_t o = system(term(&f1));
        c.change(o);
        auto m = model(std::move(o));
        // Starts after the model is built, so it collects what finalize reports and nothing from
        // the constructor.
        host_console::Capture capture;
        const bool ok = m->finalize(every_rhs);
        EXPECT_EQ(ok, c.error.empty()) << c.what;
        if (ok) {
            EXPECT_TRUE(m->static_setup);
            EXPECT_EQ(m->static_grain, 0.1);
            EXPECT_EQ(m->dim_value, 2);
            // finalize asked the compiled entries for @f1 and kept the function pointer it got
            // back.
            EXPECT_EQ(m->fE_compiled, native_rhs);
        } else {
            // Looks at the first message alone; further ones may follow it.
            EXPECT_EQ(errors_of(capture).front(), c.error) << c.what;
        }
    }
}

// A model adds itself to the list it is given and takes itself out when destroyed, so the list
// never keeps a dangling pointer. finalize_construction hands the listed curves to the compile
// callback, then settles them with the compiled entries. It leaves the list empty whether
// compilation succeeds or fails.
TEST_F(OdeCurveModelTest, TheListOfALoadNeverHoldsAFreedCurve) {
    // Declared before the models so that it is destroyed after them; a model may still need the
    // list when it is freed.
    OdeCurveList list;
    auto kept = model(system(term(&f1)), &list);
    {
        // A load that fails frees its score, and its curves with it.
        auto freed = model(system(term(&f2)), &list);
        EXPECT_EQ(list.size(), 2u);
    }
    EXPECT_EQ(list.size(), 1u);
    std::vector<OdeCurveModel*> compiled;
    // Copies the curves it is asked to compile so the test can look at them afterwards, and
    // reports success.
    auto compile = [&](const std::vector<OdeCurveModel*>& curves) {
        compiled = curves;
        return true;
    };
    // Compiled, but without an entry for the function: this curve is refused.
    EXPECT_TRUE(OdeCurveModel::finalize_construction(list, compile, {}));
    EXPECT_EQ(compiled, std::vector<OdeCurveModel*>{kept.get()});
    EXPECT_EQ(errors(), std::vector<std::string>{"OdeCurve c: function @f1 not compiled (?)"});
    EXPECT_TRUE(kept->refused());
    EXPECT_EQ(list.size(), 0u);

    auto again = model(system(term(&f1)), &list);
    // Here the callback itself fails, so the call returns false with one message for the whole
    // load. The list is emptied all the same, so the next load does not meet these curves again.
    EXPECT_FALSE(OdeCurveModel::finalize_construction(
        list, [](const std::vector<OdeCurveModel*>&) { return false; }, {}));
    EXPECT_EQ(errors().back(), "OdeCurve: unable to compile ode systems");
    EXPECT_EQ(list.size(), 0u);
    // Clears the curves recorded earlier, so the last check shows that the call with an empty list
    // passed none to the compiler.
    compiled.clear();
    EXPECT_TRUE(OdeCurveModel::finalize_construction(list, compile, {})); // nothing to compile
    EXPECT_TRUE(compiled.empty());
}

} // namespace
