// Operators as functions, bit operations, kind predicates and the numeric functions of
// the basic library.
#include "Base/Error.h"
#include "Base/ExecutionState.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Expressions/CallExpression.h"
#include "Exp/Expressions/OperatorExpression.h"
#include "Exp/Libraries/Function_lib0.h"
#include "Exp/Values/StringConversions.h"
#include "Tree/Proc.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <limits>

// Implements built-ins as objects whose apply checks its arguments and then calls the operator or
// plain function stored at construction. Failures pass through lib0_error to library_verror, which
// formats into a fixed buffer, cutting longer text, reports it, and on request marks the current
// ExecutionState as in error. Reporting does not leave the caller, so each apply must still return
// a Value() of its own. Abs and the one-argument numeric shape also accept a tab and work on its
// elements.
void library_verror(bool failed_application, const char* fmt, va_list ap) {
    char buffer[REPORT_BUFFER_SIZE];
    std::vsnprintf(buffer, sizeof buffer, fmt, ap);
    report_error_at_site(buffer, __FILE__, __LINE__, __func__);
    if (failed_application) ExecutionState::current().application_in_error = true;
}

void lib0_error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    library_verror(true, fmt, ap);
    va_end(ap);
}

// ---- operators ----

BinaryOpAsFct::BinaryOpAsFct(ScoreEnvironment* env, const std::string& name, e_binop o)
    : PredefinedFunction(env, name, 2, true), op(o) {}

Value BinaryOpAsFct::apply(_param_t& args) const {
    if (args.size() != 2) {
        lib0_error("Bad arguments number in binary operation (%zu provided)", args.size());
        return Value();
    }
    return BinaryExpression::combine(op, args[0].forget(), args[1].forget());
}

// ---- bits ----

BitOp::BitOp(ScoreEnvironment* env, const std::string& name, fn_t f)
    : PredefinedFunction(env, name, 2, true), fn(f) {}

// The second argument is not examined when the first is refused. Only Ints pass, so get_int reads
// both patterns without any conversion from Float.
Value BitOp::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    if (bad_arg_type<IntValue>(args[0], 1) || bad_arg_type<IntValue>(args[1], 2)) return Value();
    return IntValue(fn(args[0]->get_int(), args[1]->get_int()));
}

// Shifts use the low six bits of the count; the left shift is done on the unsigned
// pattern so that bits shifted out are simply lost.
long bit_shiftl(long a, long b) {
    // A count of 65 shifts by 1 and a count of -1 by 63; without the mask both would be undefined
    // behaviour.
    return static_cast<long>(static_cast<uint64_t>(a) << (b & 63));
}
long bit_shiftr(long a, long b) {
    // A negative number keeps its sign with the usual arithmetic shift: -8 by 1 gives -4. A count
    // of 64 is masked to 0 and leaves the number as it is.
    return a >> (b & 63);
}
long bit_or(long a, long b) {
    return a | b;
}
long bit_and(long a, long b) {
    return a & b;
}

// ---- predicates ----

NonListablePredicate::NonListablePredicate(ScoreEnvironment* env, const std::string& name, fn_t f)
    : PredefinedFunction(env, name, 1, false), fn(f) {}

// The predicate receives the argument whole: a tab is tested as a tab, its elements are not
// visited.
Value NonListablePredicate::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    return BoolValue(fn(args[0].forget()));
}

bool is_undef(const TaggedValue& v) {
    return v.is<UndefValue>();
}
bool is_bool(const TaggedValue& v) {
    return v.is<BoolValue>();
}
bool is_int(const TaggedValue& v) {
    return v.is<IntValue>();
}
bool is_double(const TaggedValue& v) {
    return v.is<FloatValue>();
}
bool is_numeric(const TaggedValue& v) {
    return v.is_numeric();
}
bool is_string(const TaggedValue& v) {
    return v.is<StringValue>();
}
bool is_symbol(const TaggedValue& v) {
    return v.is<SymbValue>();
}
bool is_string_or_symb(const TaggedValue& v) {
    return is_string(v) || is_symbol(v);
}
bool is_map(const TaggedValue& v) {
    return v.is<MapValue>();
}
bool is_tab(const TaggedValue& v) {
    return v.is<TabValue>();
}
bool is_nim(const TaggedValue& v) {
    return v.is<NimValue>();
}
bool is_fun(const TaggedValue& v) {
    return v.is<FctValue>() || v.is<PafValue>();
}
// Wider than is_fun: maps, nims and tabs count as well. is_applicable widens this once more with
// procs, so a change here reaches that predicate too.
bool is_funct(const TaggedValue& v) {
    return is_fun(v) || is_map(v) || is_nim(v) || is_tab(v);
}
bool is_applicable(const TaggedValue& v) {
    return is_funct(v) || is_proc(v);
}
bool is_proc(const TaggedValue& v) {
    return v.is<ProcValue>();
}
bool is_exec(const TaggedValue& v) {
    return v.is<ExeValue>();
}

// ---- abs, min, max ----

Abs::Abs(ScoreEnvironment* env) : PredefinedFunction(env, "@abs", 1, false) {
    c_name = "std::abs";
}

// The kind is kept where possible: Int -5 gives Int 5, Float -2.5 gives Float 2.5. Any other kind
// is reported and gives Value().
Value Abs::abs0(const TaggedValue& v) {
    if (const IntValue* i = v.as<IntValue>()) {
        // The smallest integer has no positive Int: its magnitude is kept as a Float.
        if (i->val == std::numeric_limits<long>::min())
            return FloatValue(-static_cast<double>(i->val));
        // The negation cannot overflow, since the one integer without a positive counterpart has
        // already returned.
        return IntValue(i->val < 0 ? -i->val : i->val);
    }
    if (const FloatValue* f = v.as<FloatValue>()) return FloatValue(std::fabs(f->val));
    lib0_error("Bad argument type in @abs %s", v.get_string().c_str());
    return Value();
}

// A tab gives a new tab of the same length and is itself left unchanged. Only one level is walked:
// a tab inside the tab reaches abs0 and is reported there, while its neighbours are still
// converted.
Value Abs::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    const TabValue* tab = args[0]->as<TabValue>();
    if (!tab) return abs0(args[0].forget());
    auto out = std::make_shared<data_tab_t>();
    // A tab without storage gives an empty tab.
    if (tab->val) {
        out->reserve(tab->val->size());
        for (const Value& e : *tab->val)
            out->push_back(abs0(e.forget()));
    }
    return TabValue(out);
}

// The candidates are either the elements of a single tab or the arguments themselves when there
// are at least two. Both cases are reduced to a start pointer and a count, so that one scan serves
// them.
template <bool (*cmp)(long), const char* fname>
Value MinOrMax<cmp, fname>::apply(_param_t& args) const {
    const Value* first = nullptr;
    size_t count = 0;
    if (args.size() == 0) {
        lib0_error("%s bad argument : expect at least one argument", fname);
        return Value();
    }
    if (args.size() == 1) {
        const TabValue* tab = args[0]->as<TabValue>();
        if (!tab) {
            lib0_error("%s bad argument : unary %s expect a tab (got %s)", fname, fname,
                       args[0]->kindname());
            return Value();
        }
        // An empty tab has no extremum: the answer is Value(), with no error reported.
        if (!tab->val || tab->val->empty()) return Value();
        first = tab->val->data();
        count = tab->val->size();
    } else {
        first = args.values();
        count = args.size();
    }
    // One scan, never a sort: the order of values is not transitive across some mixes
    // of kinds, and a scan stays within the candidates whatever the comparisons say.
    const Value* best = first;
    // cmp sees the result of comparing the candidate with the best so far and says whether the
    // candidate takes over. Starting at 1 means a single candidate is returned without any
    // comparison.
    for (size_t i = 1; i < count; ++i)
        if (cmp(value_compare(first[i].forget(), best->forget()))) best = first + i;
    // Returned by value, so the result does not depend on the tab or the argument list that best
    // points into.
    return *best;
}
// The template's body is in this source file, so the two variants are instantiated here for other
// units to link with.
template class MinOrMax<inf0, min_fname>;
template class MinOrMax<sup0, max_fname>;

// ---- one-argument numeric functions ----

namespace {

template <class A>
A read_number(const TaggedValue& v) {
    // The parameter type of the wrapped function selects the reading: long goes through get_int,
    // anything else through get_double.
    if constexpr (std::is_same_v<A, long>)
        return v.get_int();
    else
        return v.get_double();
}

template <class R>
Value make_result(R r) {
    // A function that returns a Value has already chosen its result's kind, as my_round does
    // through numeric_value; the other results are wrapped as Int or Float.
    if constexpr (std::is_same_v<R, Value>)
        return r;
    else if constexpr (std::is_same_v<R, long>)
        return IntValue(r);
    else
        return FloatValue(r);
}

} // namespace

template <class R, class A>
PredefinedFunctionHelper1<R, A>::PredefinedFunctionHelper1(ScoreEnvironment* env,
                                                           const std::string& name, fn_t f,
                                                           bool evaluable_at_load)
    : PredefinedFunction(env, name, 1, evaluable_at_load), fn(f) {
    // Drops the leading character, so "@sin" would become "sin". The test for an empty name is
    // needed because substr(1) throws on an empty string.
    c_name = name.empty() ? name : name.substr(1);
}

// Checks and converts one number. apply calls it for a lone argument and for each element of a
// tab, so a bad element gives Value() in its own place and the others are still computed.
template <class R, class A>
Value PredefinedFunctionHelper1<R, A>::fct0(const TaggedValue& v) const {
    if (!v.is_numeric()) {
        lib0_error("Bad argument 1 type in function %s (got %s)", name().c_str(), v.kindname());
        return Value();
    }
    return make_result<R>(fn(read_number<A>(v)));
}

template <class R, class A>
Value PredefinedFunctionHelper1<R, A>::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    const TabValue* tab = args[0]->as<TabValue>();
    if (!tab) return fct0(args[0].forget());
    auto out = std::make_shared<data_tab_t>();
    if (tab->val) {
        out->reserve(tab->val->size());
        for (const Value& e : *tab->val)
            out->push_back(fct0(e.forget()));
    }
    return TabValue(out);
}

// These are the signatures available to other units; a further pair of types needs its own line
// here, or it will not link.
template class PredefinedFunctionHelper1<double, double>;
template class PredefinedFunctionHelper1<long, long>;
template class PredefinedFunctionHelper1<Value, double>;

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. For -2.5, my_floor gives -3 and my_ceil
// gives -2.
Value my_round(double x) {
    return numeric_value(std::round(x));
}
Value my_floor(double x) {
    return numeric_value(std::floor(x));
}
Value my_ceil(double x) {
    return numeric_value(std::ceil(x));
}

// ---- two-argument numeric functions ----

PredefinedFunctionHelper2::PredefinedFunctionHelper2(ScoreEnvironment* env, const std::string& name,
                                                     fn_t f)
    : PredefinedFunction(env, name, 2, true), fn(f) {
    c_name = name.empty() ? name : name.substr(1);
}

// Unlike the one-argument shape, this one does not walk tabs: a tab is refused as not numeric. The
// result is a Float even when both arguments are Ints.
Value PredefinedFunctionHelper2::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    if (!args[0].is_numeric()) {
        lib0_error("Bad argument 1 type in function %s (got %s)", name().c_str(),
                   args[0]->kindname());
        return Value();
    }
    if (!args[1].is_numeric()) {
        lib0_error("Bad argument 2 type in function %s (got %s)", name().c_str(),
                   args[1]->kindname());
        return Value();
    }
    return FloatValue(fn(args[0]->get_double(), args[1]->get_double()));
}

// ---- IEEE tests ----

IsInf::IsInf(ScoreEnvironment* env) : PredefinedFunction(env, "@is_inf", 1, false) {}
// Any kind other than Float answers false without an error; the null test on f must come first for
// that.
Value IsInf::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    const FloatValue* f = args[0]->as<FloatValue>();
    return BoolValue(f && std::isinf(f->val));
}

IsNan::IsNan(ScoreEnvironment* env) : PredefinedFunction(env, "@is_nan", 1, false) {}
// As in IsInf, a non-Float argument answers false and is not reported.
Value IsNan::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    const FloatValue* f = args[0]->as<FloatValue>();
    return BoolValue(f && std::isnan(f->val));
}

NotANumber::NotANumber(ScoreEnvironment* env) : PredefinedFunction(env, "@nan", 0, false) {}
Value NotANumber::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    return FloatValue(std::numeric_limits<double>::quiet_NaN());
}
