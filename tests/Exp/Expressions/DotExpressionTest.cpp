/*
 * Reads variables inside a running instance, designated by an exe value or by the label of its
 * block, and checks which node MakeDotExpression builds from a name and an argument list. The
 * reading tests rely on Running, which fires a group and keeps the id of its instance; the $x they
 * find is the global one, equal to 7. Evaluation takes place under a ProtectEnv on the global
 * environment. A failed read gives an undefined value, and the console capture shows whether it
 * was also reported.
 */
#include "Exp/Expressions/DotExpression.h"

#include "Exp/Expressions/MethodCall.h"
#include "Exp/Expressions/TempoVarAttributes.h"
#include "RunTime/ExecTestSupport.h"
#include "Support/Reports.h"
#include "Tree/Score.h"

#include <functional>
#include <list>
#include <string>
#include <utility>

using namespace ex;

namespace {

bool reported(const host_console::Capture& c, const std::string& text) {
    return reports::mentions(reports::errors(c), text);
}

// A group "g" waiting in its scope, and a global $x it can see.
struct Running {
    Running() {
        Environment& frame = d.genv()->frame();
        frame.set_var(frame.define_var("$x", false, -1), IntValue(7));
        Gfwd* g = d.group("g", {d.message("m", {1}, 5.0)});
        // Statically scoped: the instance's environments are the global frame.
        g->dynamic_scope = false;
        group.reset(g);
        // The id returned by Fire designates the new instance; the tests use it as the head of
        // their dot expressions.
        id = d.instant([&] { return static_cast<Gfwd*>(group.get())->Fire(0.0, 0.0, RELATIVE); });
    }
    // This runs before any member is destroyed, so the driver finishes while the group still
    // exists.
    ~Running() { d.finish(); }
    Driven d;
    ActionPtr group;
    unsigned long id = 0;
};

TEST(DotExpression, ReadsTheVariableOfTheDesignatedInstance) {
    const struct {
        const char* what;
        std::function<Expression*(unsigned long)> head;
        const char* name;
        long expected; // -1: undefined
        std::vector<const char*> errors;
    } cases[] = {
        {"a live exe", [](unsigned long id) { return new ExeValue(id); }, "$x", 7, {}},
        {"a variable it does not see",
         [](unsigned long id) { return new ExeValue(id); },
         "$y",
         -1,
         {"Local variable '$y' not found in the context of processus"}},
        {"an ended exe", [](unsigned long) { return new ExeValue(999999); }, "$x", -1, {}},
        {"not an exe",
         [](unsigned long) { return new IntValue(3); },
         "$x",
         -1,
         {"Bad argument in dot expression: left hand side is not a proc", "Got: 3"}},
    };
    for (const auto& c : cases) {
        Running r;
        // Without a started instance, the cases that use the id would not test a live exe.
        ASSERT_NE(r.id, 0u);
        DotExpression e(r.d.core.get(), c.head(r.id), c.name, here());
        Value v;
        {
            // The inner scope limits the lock to the evaluation; v is declared outside so that it
            // can be checked afterwards.
            ProtectEnv lock(r.d.genv());
            v = e.eval();
        }
        // An unknown variable in a live exe is reported, whereas an exe that no longer runs gives
        // an undefined value silently.
        if (c.expected < 0) {
            EXPECT_TRUE(v.forget().is<UndefValue>()) << c.what;
        } else {
            ASSERT_TRUE(v.is_numeric()) << c.what;
            EXPECT_EQ(v->get_int(), c.expected) << c.what;
        }
        for (const char* err : c.errors)
            EXPECT_TRUE(reported(r.d.capture, err)) << c.what << ": " << err;
        // An empty list is a demand too: the case must report nothing, which is how the silence of
        // the ended exe is checked.
        if (c.errors.empty()) {
            EXPECT_TRUE(reports::errors(r.d.capture).empty()) << c.what;
        }
    }
}

TEST(DotExpression, PrintsHeadDotName) {
    Driven d;
    DotExpression e(d.core.get(), new ExeValue(101), "$x", here());
    std::unique_ptr<DotExpression> copy(e.clone());
    std::ostringstream os;
    copy->show(os, 0);
    EXPECT_NE(os.str().find(".$x"), std::string::npos);
    // A clone compares equal to its source, so the comparison looks at the content and not at the
    // address.
    EXPECT_EQ(e.compare(*copy), 0);
}

TEST(DotBloc, ReadsInTheFirstRunningInstanceOfTheBlock) {
    Running r;
    Score score(nullptr, "blocks", false, false);
    // The label leads to the block through the score of the core, so both the registration and
    // set_score must come before the evaluation. "h" is not registered, hence the error.
    score.register_label("g", r.group.get());
    r.d.core->set_score(&score);
    DotBloc found(r.d.core.get(), "g", "$x", here());
    DotBloc missing(r.d.core.get(), "h", "$x", here());
    ProtectEnv lock(r.d.genv());
    const Value v = found.eval();
    ASSERT_TRUE(v.is_numeric());
    EXPECT_EQ(v->get_int(), 7);
    EXPECT_TRUE(missing.eval().forget().is<UndefValue>());
    EXPECT_TRUE(reported(r.d.capture, "Bad argument 'h' in '::'"));
    std::ostringstream os;
    found.show(os, 0);
    EXPECT_EQ(os.str(), "g::$x");
    // The score is local and goes before r, which holds the core, so it is detached first.
    r.d.core->set_score(nullptr);
}

using args_t = std::list<std::pair<std::string*, Expression*>>;

TEST(MakeDotExpression, BuildsAttributesAndCalls) {
    // Static, so that the lambdas below can take its address without a capture.
    static std::string label = "k";
    const struct {
        const char* what;
        const char* id;
        std::function<args_t*()> args;
        std::function<bool(const Expression*)> check;
        const char* error;
    } cases[] = {
        {"tempo attribute", "tempo", [] { return nullptr; },
         [](const Expression* e) {
             auto* t = dyn_cast<TempoVarAttributes>(e);
             return t && t->parameter == 0 && t->name == "$v";
         },
         nullptr},
        {"frequency is freq", "frequency", [] { return nullptr; },
         [](const Expression* e) {
             auto* t = dyn_cast<TempoVarAttributes>(e);
             return t && t->parameter == 1;
         },
         nullptr},
        {"unknown attribute", "speed", [] { return nullptr; },
         [](const Expression* e) { return e->is_value() != nullptr; },
         "without an argument list refers to a method"},
        {"method call", "m",
         [] {
             return new args_t{{nullptr, new IntValue(1)}};
         },
         [](const Expression* e) { return isa<MethodCall>(e); }, nullptr},
        {"unlabeled after labeled", "m",
         [] {
             return new args_t{{&label, new IntValue(1)}, {nullptr, new IntValue(2)}};
         },
         [](const Expression* e) { return e->is_value() != nullptr; },
         "Bad method call: all unlabeled parameters must appear at the begining of the "
         "parameter list (error at position 2)"},
        {"infix call of a known function", "@size", [] { return new args_t{}; },
         [](const Expression* e) { return isa<CallExpression>(e) && !isa<MethodCall>(e); },
         nullptr},
        {"infix call of an unknown function", "@nope", [] { return new args_t{}; },
         [](const Expression* e) { return e->is_value() != nullptr; },
         "Bad infix function call: '@nope' must be defined before an infix call"},
    };
    // A null list means that no parentheses were given, and the name is then read as an attribute.
    // An empty list is still a call, as in the two infix cases.
    for (const auto& c : cases) {
        Driven d;
        // The count is compared with its earlier value, so that each faulty form must add exactly
        // one syntax error.
        const int before = d.core->syntax_errors();
        // This frees the list only; the expressions in it are plain pointers that the list does
        // not delete.
        std::unique_ptr<args_t> args(c.args());
        Expression* made = MakeDotExpression(d.core.get(), new Var(d.core.get(), "$v", here()),
                                             c.id, args.get(), here());
        // A faulty form still yields a node, a plain value, so the caller has a tree to go on
        // with.
        ASSERT_NE(made, nullptr) << c.what;
        EXPECT_TRUE(c.check(made)) << c.what;
        if (c.error) {
            EXPECT_TRUE(reported(d.capture, c.error)) << c.what;
            EXPECT_EQ(d.core->syntax_errors(), before + 1) << c.what;
        }
        ARoot::release(nullptr, made);
    }
}

} // namespace
