// Values as functions: what each kind of value does when it is applied to an argument
// pack, how many arguments it takes, and what the kinds that cannot be applied report.
#include "Base/Error.h"
#include "Base/ExecutionState.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Expressions/CallExpression.h"
#include "Exp/Functions/CallArguments.h"
#include "Exp/Functions/Function.h"
#include "Exp/Functions/PartialApplication.h"
#include "Exp/Maps/NewInterpolatedMap.h"
#include "Exp/Values/Values.h"
#include "Tree/Proc.h"

#include <cmath>

namespace {

// The NaN that an interpolated map answers when it gets an unusable argument. NaN differs even
// from itself, so callers have to detect it with isnan rather than by comparison.
double nim_nan() {
    return std::nan("nim");
}

// Makes two reports, the first filled with the kind's name and the second with the printed value,
// so each format must hold exactly one %s. It then raises application_in_error in the current
// execution state, because the Undef that the callers return could also be an ordinary result.
void cannot_apply(const TaggedValue& self, const char* first, const char* second) {
    std::string printed = self.ARoot::show();
    CORVALA_ERROR(first, self.kindname());
    CORVALA_ERROR(second, printed.c_str());
    ExecutionState::current().application_in_error = true;
}

// A pack of one cell holding a copy of v.
template <class F>
Value apply_to_one(const TaggedValue& v, F&& f) {
    // The pack belongs to this frame and ends once f has answered, so f must not keep a reference
    // to it.
    local_pack<1> pack(1);
    (*pack)[0] = v;
    return f(*pack);
}

} // namespace

// ---- kinds that cannot be applied ----

Value TaggedValue::apply(const TaggedValue&) const {
    // Kinds with their own apply also come here, by a qualified call, when they have nothing to
    // run. The letter in the message tells which of the three overloads was reached.
    cannot_apply(*this, "Bad type in unary application (a): cannot apply a %s",
                 "    expect an applicable value (function, proc, paf, nim, map, tab), got: %s");
    return Value();
}

Value TaggedValue::apply(_param_t&) const {
    cannot_apply(*this, "Bad type in application (b): cannot apply a %s",
                 "    expect an applicable value (function, proc, paf), got: %s");
    return Value();
}

Value TaggedValue::apply(_param_t&, const std::bitset<64>&) const {
    cannot_apply(*this, "Bad type in labeled partial application (c): cannot apply a %s",
                 "    expect an applicable value (function, proc, paf), got: %s");
    return Value();
}

// ---- functions ----

template <>
Value FctValue::apply(const TaggedValue& v) const {
    // The qualified name calls the base version directly, without virtual dispatch, so a value
    // with no function behind it gets the standard report instead of calling itself again.
    if (!val) return TaggedValue::apply(v);
    return apply_to_one(v, [this](_param_t& p) { return val->apply(p); });
}
template <>
Value FctValue::apply(_param_t& args) const {
    return val ? val->apply(args) : TaggedValue::apply(args);
}
template <>
Value FctValue::apply(_param_t& args, const std::bitset<64>& given) const {
    // The mask goes on untouched with the arguments: the function behind the value decides what
    // the free positions mean.
    return val ? val->apply(args, given) : TaggedValue::apply(args, given);
}
template <>
int FctValue::nb_args() const {
    // With no function behind the value the answer is -2, which cannot be mistaken for a parameter
    // count, zero included.
    return val ? val->nb_args() : -2;
}
template <>
int FctValue::argpos(UniqueIdentifier label) const {
    return val ? val->argpos(label) : -1;
}

// ---- partial applications ----

template <>
Value PafValue::apply(const TaggedValue& v) const {
    // Follows the same scheme as functions: one argument is wrapped in a pack, and a missing
    // target falls back to the base report.
    if (!val) return TaggedValue::apply(v);
    return apply_to_one(v, [this](_param_t& p) { return val->apply(p); });
}
template <>
Value PafValue::apply(_param_t& args) const {
    return val ? val->apply(args) : TaggedValue::apply(args);
}
template <>
Value PafValue::apply(_param_t& args, const std::bitset<64>& given) const {
    return val ? val->apply(args, given) : TaggedValue::apply(args, given);
}
template <>
int PafValue::nb_args() const {
    return val ? val->nb_args() : -2;
}
template <>
int PafValue::argpos(UniqueIdentifier label) const {
    return val ? val->argpos(label) : -1;
}

// ---- processes ----

namespace {

// Each format must begin with a %s for the printed proc, followed by conversions matching the
// extra arguments in order. Like cannot_apply, it raises application_in_error and gives Undef, so
// callers can return its result directly.
Value proc_error(const char* fmt, const ProcValue& p, auto... more) {
    std::string printed = p.ARoot::show();
    CORVALA_ERROR(fmt, printed.c_str(), more...);
    ExecutionState::current().application_in_error = true;
    return Value();
}

// Fills the positions that `mask` leaves free from the definition's defaults; false at
// the first position without one.
bool fill_defaults(const ProcDefinition* def, _param_t& pack, arg_mask_t& mask) {
    // The mask must already have a bit set for each argument supplied, since init asks default_val
    // only for the positions left clear.
    return init(pack, mask, [def](int i) { return def->default_val(i); });
}

} // namespace

template <>
Value ProcValue::apply(const TaggedValue& v) const {
    // The inner call receives a pack, so it picks the overload below, and a single argument gets
    // the same count check and defaults as any other call.
    return apply_to_one(v, [this](_param_t& p) { return apply(p); });
}
template <>
Value ProcValue::apply(_param_t& args) const {
    ProcDefinition* def = val.definition();
    if (!def)
        return proc_error("Bad proc application (c): %s does not refer to a proc [n2]", *this);
    const int n = def->nb_params;
    // A full argument list needs no defaults, so the caller's pack is launched as it is, without a
    // copy.
    if (args.size() == static_cast<size_t>(n)) return launch_proc(def, val.env, args);
    if (args.size() > static_cast<size_t>(n))
        return proc_error("Bad proc application (a): %s: too much argument (%zu provided %i "
                          "expected)",
                          *this, args.size(), n);
    // Arguments fill positions from the left and defaults complete the rest. With three parameters
    // and two arguments, bits 0 and 1 are set and only position 2 asks for its default.
    local_pack<> pack(static_cast<size_t>(n));
    arg_mask_t mask;
    for (size_t i = 0; i < args.size(); ++i) {
        (*pack)[i] = args[i];
        mask.set(i);
    }
    if (!fill_defaults(def, *pack, mask))
        return proc_error("Bad proc application (b): %s: not enough arguments: excpect %i "
                          "arguments but %zu are provided (and %i default args)",
                          *this, n, args.size(), def->nb_defaults());
    return launch_proc(def, val.env, *pack);
}
template <>
Value ProcValue::apply(_param_t& args, const std::bitset<64>& given) const {
    ProcDefinition* def = val.definition();
    if (!def)
        return proc_error("Bad proc application (e): %s does not refer to a proc [n2]", *this);
    const int n = def->nb_params;
    // Counts the marked positions, not the size of the pack, because an argument pack may contain
    // cells that were not given.
    if (given.count() == static_cast<size_t>(n)) return launch_proc(def, val.env, args);
    // The pack has one position per parameter; a shorter one cannot be completed.
    local_pack<> pack(static_cast<size_t>(n));
    arg_mask_t mask;
    for (size_t i = 0; i < args.size() && i < static_cast<size_t>(n); ++i) {
        // A cell whose bit is clear is skipped, so its position stays free for a default. With
        // three parameters and bits 0 and 2 given, position 1 takes its default.
        if (!given.test(i)) continue;
        (*pack)[i] = args[i];
        mask.set(i);
    }
    // Launching is reached only once every parameter has a value; one free position without a
    // default ends in the report and Undef.
    if (!fill_defaults(def, *pack, mask))
        return proc_error("Bad proc application (d): %s: not enough arguments: excpect %i "
                          "arguments but %zu are provided (and %i default args)",
                          *this, n, given.count(), def->nb_defaults());
    return launch_proc(def, val.env, *pack);
}
template <>
int ProcValue::nb_args() const {
    // Counts every parameter, including those with a default, so a proc may accept fewer arguments
    // than this number.
    const ProcDefinition* def = val.definition();
    return def ? def->nb_params : -2;
}
template <>
int ProcValue::argpos(UniqueIdentifier label) const {
    const ProcDefinition* def = val.definition();
    return def ? def->argpos(label) : -2;
}

// ---- tabs ----

template <>
Value TabValue::apply(const TaggedValue& v) const {
    // A non-numeric index gives Undef without any report, unlike a numeric one out of range.
    if (!v.is_numeric()) return Value();
    const long index = v.get_int();
    const size_t size = val ? val->size() : 0;
    // Indices start at 0: a tab of three elements accepts 0 to 2. A tab without storage counts as
    // size 0, so every index ends in the report.
    if (index >= 0 && static_cast<size_t>(index) < size) return (*val)[static_cast<size_t>(index)];
    CORVALA_ERROR("Tab index out of bound (index=%ld, size=%zu)", index, size);
    Expression::print_last_expression();
    return Value();
}
template <>
Value TabValue::apply(_param_t& args) const {
    // Unwraps the single argument to reach the overload above, which does the indexing.
    if (args.size() == 1) return apply(args[0].forget());
    CORVALA_ERROR("Bad index in TAB call (1 expected and %zu provided)", args.size());
    return Value();
}
template <>
Value TabValue::apply(_param_t& args, const std::bitset<64>& given) const {
    // A tab has no parameter names, so labelled application goes to the base report.
    return TaggedValue::apply(args, given);
}
template <>
int TabValue::nb_args() const {
    return 1;
}
template <>
int TabValue::argpos(UniqueIdentifier) const {
    return -1;
}

// ---- maps ----

template <>
Value MapValue::apply(const TaggedValue& v) const {
    if (!val) return Value();
    // The lookup needs a Value as its key, hence the wrapping of v. An absent key gives Undef with
    // no report, so the answer alone does not distinguish it from a key stored with Undef.
    auto it = val->find(Value(v));
    return it == val->end() ? Value() : it->second;
}
template <>
Value MapValue::apply(_param_t& args) const {
    if (args.size() == 1) return apply(args[0].forget());
    CORVALA_ERROR("Bad arguments number in MAP application (1 expected, %zu provided)",
                  args.size());
    return Value();
}
template <>
Value MapValue::apply(_param_t& args, const std::bitset<64>& given) const {
    return TaggedValue::apply(args, given);
}
template <>
int MapValue::nb_args() const {
    return 1;
}
template <>
int MapValue::argpos(UniqueIdentifier) const {
    return -1;
}

// ---- interpolated maps ----

template <>
Value NimValue::apply(const TaggedValue& v) const {
    // Without a map behind the value the dimension is 0, which also keeps the loops below from
    // touching val.
    const size_t dims = val ? val->dimension() : 0;
    if (v.is_numeric()) {
        const double x = v.get_double();
        if (std::isnan(x)) return FloatValue(nim_nan());
        // A number given to a one-dimensional map answers a plain Float; with more dimensions the
        // same x goes to each of them and the answers come back as a tab, in order.
        if (dims == 1) return FloatValue(val->dimensions()[0].apply(x));
        auto out = std::make_shared<data_tab_t>();
        for (size_t d = 0; d < dims; ++d)
            out->push_back(FloatValue(val->dimensions()[d].apply(x)));
        return TabValue(std::move(out));
    }
    if (const TabValue* t = v.as<TabValue>()) {
        const size_t size = t->val ? t->val->size() : 0;
        // A tab supplies one coordinate per dimension, so the sizes must agree before the loop
        // indexes both together. A tab of one element given to a one-dimensional map answers a tab
        // of one, not a Float.
        if (size != dims) {
            CORVALA_ERROR("Bad argument for a vectorized NIM application: dimension differs (%zu "
                          "and %zu)",
                          dims, size);
            return FloatValue(nim_nan());
        }
        auto out = std::make_shared<data_tab_t>();
        for (size_t d = 0; d < dims; ++d) {
            const Value& e = (*t->val)[d];
            // One non-numeric element refuses the whole application: the results gathered so far
            // are dropped and a single NaN is returned.
            if (!e.is_numeric()) {
                CORVALA_ERROR("Bad argument for a NIM application: not a numeric argument (%s)",
                              e->kindname());
                return FloatValue(nim_nan());
            }
            out->push_back(FloatValue(val->dimensions()[d].apply(e->get_double())));
        }
        return TabValue(std::move(out));
    }
    CORVALA_ERROR("Bad argument for a NIM, expect a numeric or a tab, got a '%s'", v.kindname());
    return FloatValue(nim_nan());
}
template <>
Value NimValue::apply(_param_t& args) const {
    // Several coordinates have to come as one tab argument; passing them as separate arguments is
    // refused with a NaN.
    if (args.size() == 1) return apply(args[0].forget());
    CORVALA_ERROR("Bad arguments number in NIM call (1 expected and %zu provided)", args.size());
    return FloatValue(nim_nan());
}
template <>
Value NimValue::apply(_param_t& args, const std::bitset<64>& given) const {
    return TaggedValue::apply(args, given);
}
template <>
int NimValue::nb_args() const {
    // The count is 1 whatever the dimension, since a tab of coordinates is still a single
    // argument.
    return 1;
}
template <>
int NimValue::argpos(UniqueIdentifier) const {
    return -1;
}
