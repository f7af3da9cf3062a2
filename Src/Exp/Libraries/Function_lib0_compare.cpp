// The tolerant comparisons "@between" and "@approx", element-wise over tabs, and the
// calls the score parser builds for them.
#include "Exp/Environment/Environment.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Environment/VarManagement.h"
#include "Exp/Expressions/CallExpression.h"
#include "Exp/Functions/PartialApplication.h"
#include "Exp/Libraries/Function_lib0.h"

#include <algorithm>
#include <cmath>

namespace {

// The arguments, each a number or a tab standing for its elements, tested position by
// position; a number stands for every position. Undef after a report when an argument
// is of another kind or the tabs differ in length; false at the first failing position.
// The two reports of a function, written out whole so that each reads as users see it.
struct ElementwiseTexts {
    const char* bad_type;
    const char* unequal;
};

template <class Test>
Value elementwise(const ElementwiseTexts& texts, _param_t& args, Test test) {
    const size_t n = args.size();
    long length = -1;
    for (size_t i = 0; i < n; ++i) {
        if (args[i].is_numeric()) continue;
        const TabValue* tab = args[i]->as<TabValue>();
        if (!tab) {
            lib0_error("%s", texts.bad_type);
            return Value();
        }
        const long size = tab->val ? static_cast<long>(tab->val->size()) : 0;
        if (length >= 0 && size != length) {
            lib0_error("%s", texts.unequal);
            return Value();
        }
        length = size;
    }
    const long positions = length < 0 ? 1 : length;
    const TaggedValue* at[3];
    for (long p = 0; p < positions; ++p) {
        for (size_t i = 0; i < n; ++i) {
            const TabValue* tab = args[i]->as<TabValue>();
            at[i] = tab ? &(*tab->val)[static_cast<size_t>(p)].forget() : &args[i].forget();
        }
        if (!test(at)) return BoolValue(false);
    }
    return BoolValue(true);
}

} // namespace

Between::Between(ScoreEnvironment* env) : PredefinedFunction(env, "@between", 3, true) {}

bool Between::between(const TaggedValue& a, const TaggedValue& b, const TaggedValue& c) {
    if (!a.is_numeric() || !b.is_numeric() || !c.is_numeric()) {
        lib0_error("@between: non numeric argument");
        return false;
    }
    return a.get_double() < b.get_double() && b.get_double() < c.get_double();
}

Value Between::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    static constexpr ElementwiseTexts texts{
        "@between: bad argument type: numeric and/or tab (of numeric) is recquired",
        "@between: vector argument of unequal size"};
    return elementwise(texts, args,
                       [](const TaggedValue* const* v) { return between(*v[0], *v[1], *v[2]); });
}

Approx::Approx(ScoreEnvironment* env) : PredefinedFunction(env, "@approx", 2, false) {}

// The tolerance is relative to the larger magnitude, so that it means the same for
// negative numbers as for positive ones.
bool Approx::approx(const TaggedValue& xv, const TaggedValue& yv) const {
    if (!xv.is_numeric() || !yv.is_numeric()) {
        lib0_error("@approx: non numeric argument");
        return false;
    }
    const double x = xv.get_double(), y = yv.get_double();
    if (x == 0.0 && y == 0.0) return true;
    double ratio = 0.1;
    const long slot = env ? env->system_slot(ScoreEnvironment::SV_APPROX_RATIO) : -1;
    if (slot >= 0) {
        const Value& r = env->frame().get_vm(static_cast<size_t>(slot)).current();
        if (r.is_numeric()) ratio = std::fabs(r->get_double());
    }
    return ratio > std::fabs(x - y) / std::max(std::fabs(x), std::fabs(y));
}

Value Approx::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    static constexpr ElementwiseTexts texts{
        "@approx: bad argument type: numeric and/or tab (of numeric) is recquired",
        "@approx: vector argument of unequal size"};
    return elementwise(texts, args,
                       [this](const TaggedValue* const* v) { return approx(*v[0], *v[1]); });
}

namespace {

CallExpression* make_call(corvala_core* core, const std::string& name,
                          std::vector<Expression*> args, const yy::location& loc) {
    Expression* callee = get_functional_value_from_name(core, name, loc);
    return new CallExpression(core, callee, std::move(args), loc);
}

} // namespace

CallExpression* make_between(corvala_core* core, Expression* a, Expression* b, Expression* c,
                             const yy::location& loc) {
    static const std::string name = "@between";
    return make_call(core, name, {a, b, c}, loc);
}

CallExpression* make_approx(corvala_core* core, Expression* a, Expression* b,
                            const yy::location& loc) {
    static const std::string name = "@approx";
    return make_call(core, name, {a, b}, loc);
}
