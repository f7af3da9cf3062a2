// An instance with a few test-only built-ins, and nodes for building calls by hand.
#pragma once

#include "Exp/Environment/VarTestSupport.h"

#include "Exp/Expressions/CallExpression.h"
#include "Exp/Functions/Function.h"
#include "Exp/Functions/PartialApplication.h"
#include "Exp/Functions/UserFunction.h"

#include <memory>
#include <string>
#include <vector>

namespace ft {

using namespace vt;

// "@sum": the sum of its Int arguments (any number of them).
struct SumFunction : PredefinedFunction {
    explicit SumFunction(GlobalEnvironment* env, const std::string& name = "@sum", int arity = -1,
                         const labeled_t& labeled = {})
        : PredefinedFunction(env, name, arity, true, labeled) {}
    Value apply(_param_t& args) const override {
        if (bad_arg_number(args)) return Value();
        long s = 0;
        for (size_t i = 0; i < args.size(); ++i) {
            if (bad_arg_type<IntValue>(args[i], static_cast<int>(i) + 1)) return Value();
            s += args[i]->get_int();
        }
        return IntValue(s);
    }
};

// "@list": a tab of its arguments, in position order.
struct ListFunction : PredefinedFunction {
    ListFunction(GlobalEnvironment* env, const std::string& name, int arity,
                 const labeled_t& labeled = {})
        : PredefinedFunction(env, name, arity, false, labeled) {}
    Value apply(_param_t& args) const override {
        auto t = std::make_shared<data_tab_t>();
        for (size_t i = 0; i < args.size(); ++i)
            t->push_back(args[i]);
        return TabValue(t);
    }
};

// A node that appends its name to a log when evaluated and answers an Int.
struct LoggingNode : NonConstantExpression {
    LoggingNode(std::shared_ptr<std::string> log, std::string n, long v = 0)
        : NonConstantExpression(noloc), log(std::move(log)), name(std::move(n)), value(v) {}
    LoggingNode* clone() const override { return new LoggingNode(*this); }
    Value eval() const override {
        *log += name;
        return IntValue(value);
    }
    void set_env(Environment*, const std::list<std::string>&, int) override {}
    std::ostream& show(std::ostream& os, int) const override { return os << name; }
    const _etag_t* etag() const override {
        static const _etag_t* t = register_etag(ETAG_Anchor, "LoggingNode");
        return t;
    }
    long compare_with(const Expression*) const override { return 0; }
    std::shared_ptr<std::string> log;
    std::string name;
    long value;
};

inline yy::location line(int l) {
    static const std::string file = "score.txt";
    yy::location loc(&file, l, 1);
    loc.end.column = 10;
    return loc;
}

class FunctionTest : public NodeTest {
protected:
    Expression* fct(const FunctionDefinition* f) { return new FctValue(f); }
    Expression* i(long v) { return new IntValue(v); }
    // A plain call, owned by the test.
    CallExpression* call(Expression* callee, std::vector<Expression*> args,
                         const yy::location& loc = line(1)) {
        return own(new CallExpression(&core, callee, std::move(args), loc));
    }
    Value eval(Expression* e) { return e->eval(); }
};

} // namespace ft
