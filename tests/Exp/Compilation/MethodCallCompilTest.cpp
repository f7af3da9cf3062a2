// The C++ text of method calls: which function or method a call names in generated code.
#include "Exp/Functions/ProcTestSupport.h"

#include "Exp/Expressions/MethodCall.h"
#include "Exp/Compilation/TypEnv.h"

#include <sstream>

using namespace ft;
using pt::TestProc;

namespace {

class MethodCallCompil : public FunctionTest {
protected:
    UserFunction* method(const std::string& object, const std::string& name) {
        std::list<Var*> params{var("$x")};
        UserFunction* m =
            UserFunction::make_method(&genv, name, &params, nullptr, var("$x"), object, line(2));
        // The type is entered under the name the function itself reports, the same name c_name
        // works from, not under the short name used in calls.
        types.define(m->name(), ctype_t(new FctType(cType::integer(), {})));
        return m;
    }
    std::pair<bool, std::string> compil(Expression* receiver, const std::string& name,
                                        const MethodCall::labeled_list_t& labeled = {}) {
        auto* c = own(new MethodCall(&core, name, {receiver, i(1)}, labeled, line(3)));
        c->adjust_parameter(&holder, {"$THISOBJ"}, {});
        std::ostringstream os;
        // Errors are collected from here on, so what a test reads afterwards comes from compil and
        // not from building the call.
        capture.clear();
        bool ok = c->compil(os, types, Tabulation(0), 0);
        return {ok, os.str()};
    }
    // The first character of the name is dropped and f_ put in front, so a function called @get is
    // expected as f_get.
    static std::string c_name(const FunctionDefinition* f) { return "f_" + f->name().substr(1); }

    TypEnv types;
    UserFunction holder{"@holder"};
    TestProc a{&genv, "obj::a", 0, {}, true};
    TestProc b{&genv, "obj::b", 0, {}, true};
};

TEST_F(MethodCallCompil, NamesTheFunctionOrTheOnlyMethod) {
    // "only" exists in one object, so the name alone settles the call, and the receiver becomes
    // the first argument: receiver 2 with argument 1 gives (2, 1). "shared" exists in both
    // objects, and a receiver of 2 does not say which is meant.
    UserFunction* only = method("obj::a", "only");
    method("obj::a", "shared");
    method("obj::b", "shared");
    const struct {
        std::string name;
        bool ok;
        std::string out;
        std::string error;
    } rows[] = {
        {"only", true, c_name(only) + "(2, 1)", ""},
        {"zz", false, "", "compilation: zz is not a function nor a method"},
        {"shared", false, "",
         "compilation: method shared is ambiguous (appears in several compiled obj)"},
    };
    for (const auto& r : rows) {
        auto [ok, out] = compil(i(2), r.name);
        EXPECT_EQ(ok, r.ok) << r.name;
        EXPECT_EQ(out, r.out) << r.name;
        std::vector<std::string> e = errors();
        if (r.error.empty())
            EXPECT_TRUE(e.empty()) << r.name;
        else
            EXPECT_EQ(e.at(0), r.error);
    }
}

TEST_F(MethodCallCompil, ThisObjNamesTheMethodOfTheDefinitionBeingCompiled) {
    method("obj::a", "shared");
    UserFunction* mine = method("obj::b", "shared");
    // Opens the scope of obj::b, as if one of its definitions were being compiled. A call on
    // $THISOBJ then means obj::b's method, although obj::a has one of the same name.
    types.push("obj::b", &b);
    auto [ok, out] = compil(var("$THISOBJ"), "shared");
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, c_name(mine) + "(THISOBJ, 1)");
}

TEST_F(MethodCallCompil, SpecifiedMethodsDecide) {
    method("obj::a", "shared");
    UserFunction* chosen = method("obj::b", "shared");
    // The receiver is still the plain 2, which was ambiguous above; naming the method of b
    // beforehand is what decides.
    types.specify_method(&b, unique_id("shared"));
    auto [ok, out] = compil(i(2), "shared");
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, c_name(chosen) + "(2, 1)");
}

TEST_F(MethodCallCompil, LabeledArgumentsAreRefused) {
    // No method m is defined, yet the first error is about the label, so labels are refused before
    // the name can be reported as unknown.
    auto [ok, out] = compil(i(2), "m", {{"x", i(3)}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(errors().at(0),
              "compilation: labeled argument in method application not yet implemented");
}

} // namespace
