// The C++ text of user functions, of with-expression helpers, and the refusals and
// warnings of functions without a compiled form.
#include "Exp/Functions/ProcTestSupport.h"

#include "Exp/Compilation/TypEnv.h"

#include <sstream>

using namespace ft;

namespace {

class UserFunctionCompil : public FunctionTest {
protected:
    UserFunction* fun(const std::string& name, std::vector<std::string> params, Expression* body,
                      std::list<Expression*>* defaults = nullptr) {
        auto* vars = new std::list<Var*>;
        for (const std::string& p : params)
            vars->push_back(var(p));
        auto* f = new UserFunction(&genv, name, vars, defaults, body, line(2), true);
        // Both lists are deleted as soon as the function is built, so it must not keep either
        // pointer. A caller that passes defaults gives the list up here.
        delete vars;
        if (defaults) delete defaults;
        return f;
    }
    // The result comes first here, while a printed signature puts it last: sig(real, {integer,
    // real}) reads (Int, Float -> Float).
    static ctype_t sig(ctype_t result, std::vector<ctype_t> params) {
        return ctype_t(new FctType(std::move(result), std::move(params)));
    }
    std::pair<bool, std::string> compil(const FunctionDefinition* f) {
        std::ostringstream os;
        capture.clear();
        bool ok = f->compil(os, types, Tabulation(0), 0);
        return {ok, os.str()};
    }
    TypEnv types;
};

TEST_F(UserFunctionCompil, SimpleBodyIsReturned) {
    UserFunction* f = fun("@add", {"$x", "$y"}, var("$y"));
    types.define("@add", sig(cType::real(), {cType::integer(), cType::real()}));
    auto [ok, out] = compil(f);
    EXPECT_TRUE(ok);
    // Int becomes long and Float becomes double in the written parameters and result.
    EXPECT_EQ(out, "\n/* @add: (Int, Float -> Float) */\n\n"
                   "double f_add(long x, double y)\n{\n    return\n    y;\n}\n\n\n");
    // Back at depth 1, so a scope opened while compiling the function has been closed again.
    EXPECT_EQ(types.depth(), 1u);
    EXPECT_TRUE(errors().empty());
}

TEST_F(UserFunctionCompil, Refusals) {
    UserFunction* untyped = fun("@untyped", {"$x"}, var("$x"));
    UserFunction* with_default = fun("@dflt", {"$x"}, var("$x"), new std::list<Expression*>{i(1)});
    UserFunction* two = fun("@two", {"$x", "$y"}, var("$x"));
    types.define("@dflt", sig(cType::integer(), {cType::integer()}));
    // This signature has three parameters for a function of two, which gives the third refusal.
    // @untyped gets no entry at all, which gives the first.
    types.define("@two",
                 sig(cType::integer(), {cType::integer(), cType::integer(), cType::real()}));
    const struct {
        const FunctionDefinition* f;
        std::string error;
    } rows[] = {
        {untyped, "compilation: no type for function @untyped"},
        {with_default, "compilation: function @dflt with default arguments: not yet implemented"},
        {two, "compile: incorrect signature: @two has 2 arguments and signature specify 3 "
              "parameter: (Int, Int, Float -> Int)"},
    };
    for (const auto& r : rows) {
        auto [ok, out] = compil(r.f);
        EXPECT_FALSE(ok) << r.error;
        // A refused function leaves no text behind, and the comparison below allows exactly one
        // error.
        EXPECT_EQ(out, "");
        EXPECT_EQ(errors(), std::vector<std::string>{r.error});
    }
}

TEST_F(UserFunctionCompil, CompiledFormIsRegisteredOnceAndThenTrusted) {
    UserFunction* f = fun("@once", {"$x"}, var("$x"));
    ExternalFunction ext(nullptr, "@once_compiled", 1, noloc);
    f->register_compiled_form(&ext);
    // The compiled name is C_ followed by the external function's name without its @. The first
    // registration is silent; a second one, even with the same function, warns twice.
    EXPECT_EQ(f->c_name, "C_once_compiled");
    EXPECT_TRUE(posts().empty());
    capture.clear();
    f->register_compiled_form(&ext);
    auto warnings = capture.texts();
    // Without a host object, warnings reach the global console marked as such.
    EXPECT_EQ(warnings,
              (std::vector<std::string>{"WARNING: Function @once has already been compiled",
                                        "WARNING: @once has already been compiled"}));
    // @once has no type in types, which was an error for @untyped above. With a compiled form
    // registered there is nothing to generate, so compil succeeds and writes nothing.
    auto [ok, out] = compil(f);
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, "");
    f->switch_to_traced_user_function();
    // Switching to the traced function clears the C name but keeps the compiled form registered.
    EXPECT_EQ(f->c_name, "");
    EXPECT_EQ(f->compiled_form(), &ext);
}

TEST_F(UserFunctionCompil, BaseFunctionWithoutCompiledFormRefuses) {
    SumFunction sum(&genv, "@sum_nc", 2);
    auto [ok, out] = compil(&sum);
    EXPECT_FALSE(ok);
    // Unlike the user functions refused above, this one writes something: a C comment that holds
    // its printed form.
    EXPECT_EQ(out, " /* " + sum.ARoot::show() + "*/\n");
    std::vector<std::string> e = errors();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_NE(e[0].find("Function not yet compilable"), std::string::npos);
    EXPECT_EQ(e[1], "Function @sum_nc");
    ExternalFunction ext(nullptr, "@sum_nc_C", 2, noloc);
    sum.register_compiled_form(&ext);
    EXPECT_TRUE(compil(&sum).first);
}

TEST_F(UserFunctionCompil, MethodOpensTheObjectScopeAndNamesTheInstance) {
    pt::TestProc obj(&genv, "obj::k", 0, {}, true);
    std::list<Var*> params{var("$x")};
    UserFunction* m =
        UserFunction::make_method(&genv, "get", &params, nullptr, var("$x"), "obj::k", line(4));
    ASSERT_NE(m, nullptr);
    // The signature has two integers for a method with one declared parameter, because the object
    // comes first as THISOBJ.
    types.define(m->name(), sig(cType::integer(), {cType::integer(), cType::integer()}));
    auto [ok, out] = compil(m);
    EXPECT_TRUE(ok) << out;
    // The generated text contains the address of core as a literal, which changes from run to run,
    // so the expected text is put together here.
    std::ostringstream core_address;
    core_address << static_cast<const void*>(&core);
    EXPECT_NE(out.find("long f_" + m->name().substr(1) +
                       "(long THISOBJ, long x)\n{\n"
                       "    CorvTimer* this_obj = corvtimer_from_exe((corvala_core*)" +
                       core_address.str() + ", THISOBJ);\n\n    return\n    x;\n}"),
              std::string::npos)
        << out;
    // The object's scope and the function's own are both closed again.
    EXPECT_EQ(types.depth(), 1u);
}

TEST_F(UserFunctionCompil, LetHelperDeclaresThenReturns) {
    auto* vars = new std::list<Var*>{var("$a"), var("$b")};
    auto* exprs = new std::list<Expression*>{i(1), i(2)};
    // The helper gets its variables, their values and a body, and both lists are deleted right
    // after, so it must not keep them. types is empty here, and the variables are declared with
    // auto.
    LetHelper let(&genv, vars, exprs, var("$b"), line(3), true);
    delete vars;
    delete exprs;
    std::ostringstream os;
    EXPECT_TRUE(let.compil(os, types, Tabulation(1), 0));
    EXPECT_EQ(os.str(), "    auto a = 1;\n    auto b = 2;\n\n    return (b);\n");
}

} // namespace
