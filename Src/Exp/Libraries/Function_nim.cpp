// The map-processing library: its installer, the observer wrapper, the small operations
// and the functions that build a map from other maps.
#include "Exp/Libraries/Function_nim.h"

#include "Exp/Functions/LibraryInstallers.h"
#include "Exp/Libraries/Function_lib0.h"
#include "Exp/Maps/NewInterpolatedMap.h"
#include "Exp/Maps/ScalarInterpolatedMap.h"

#include <iostream>
#include <limits>
#include <memory>

namespace {

// Starting value of the search in `extremes`, negated when the maximum is sought. A dimension
// without segments never replaces it, so the bound itself becomes that dimension's answer.
constexpr double largest_double = std::numeric_limits<double>::max();

// Shared by both extreme functions. A single-dimension map answers a bare Float, whereas two or
// more dimensions answer a tab in dimension order, so callers must be ready for both shapes.
Value extremes(const nim_t& n, bool smallest) {
    if (!n || n->dimension() == 0) {
        lib0_error("%s", smallest ? "@nim_min_val: bad nim" : "@nim_max_val: bad nim");
        return Value();
    }
    auto out = std::make_shared<data_tab_t>();
    for (const ScalarInterpolatedMap& d : n->dimensions()) {
        double best = smallest ? largest_double : -largest_double;
        // Written so that a NaN end point never wins.
        for (const SimpleScalarNim& s : d.segments) {
            if (smallest && s.min_val() < best) best = s.min_val();
            if (!smallest && s.max_val() > best) best = s.max_val();
        }
        out->push_back(FloatValue(best));
    }
    if (out->size() == 1) return out->front();
    return TabValue(out);
}

// Takes ownership of `m`: the raw pointer goes straight into a `nim_t`, so the caller must neither
// delete it nor wrap it a second time.
Value new_nim(NewInterpolatedMap* m) {
    return NimValue(nim_t(m));
}

} // namespace

Value nim_min_val(const nim_t& n) {
    return extremes(n, true);
}
Value nim_max_val(const nim_t& n) {
    return extremes(n, false);
}

// The answer is a tab even for a map of one dimension, unlike the extremes above. `n` is
// dereferenced without a test; when called through `NimObserver`, a null map has already been
// refused.
Value integrate0(const nim_t& n) {
    auto out = std::make_shared<data_tab_t>();
    for (size_t i = 0; i < n->dimension(); ++i) {
        const std::vector<double>& b = n->dimensions()[i].breakpoints;
        // A dimension without breakpoints has no domain, and `front()` and `back()` on an empty
        // vector would be undefined, so it counts as 0. Otherwise the integral runs from the first
        // breakpoint to the last.
        out->push_back(FloatValue(b.empty() ? 0.0 : n->integrate(i, b.front(), b.back())));
    }
    return TabValue(out);
}

Value inverse_symb(const nim_t& n) {
    return new_nim(n->inverse_symb());
}

// Builds a one-dimension map from a copy of dimension `k`, counted from 0: for a map of three
// dimensions, 0, 1 and 2 are accepted, and 3 or -1 is reported.
Value projection(const nim_t& n, const Value& k) {
    if (!k.is_numeric()) {
        lib0_error("@projection secondargument must be a numeric, got %s", k->kindname());
        return Value();
    }
    const long index = k->get_int();
    // The sign is tested before the cast, since a negative index turned into `size_t` would become
    // a huge positive one.
    if (index < 0 || static_cast<size_t>(index) >= n->dimension()) {
        lib0_error("@projection: cannot project along %lith dimension", index);
        return Value();
    }
    auto* m = new NewInterpolatedMap();
    m->push_back_sim(n->dimensions()[static_cast<size_t>(index)]);
    return new_nim(m);
}

// Works without touching the evaluator's values, so it can be called from C++ as well as from
// `ConcatNim`. With `report` false, the failures found here give null silently.
nim_t concat_nim(const nim_t& a, const nim_t& b, bool report) {
    if (!a || !b) {
        if (report) lib0_error("@concat_nim: bad arguments");
        return nullptr;
    }
    if (a->dimension() != b->dimension()) {
        if (report)
            lib0_error("@concat_nim: cannot concat nim of different dimension (%zu and %zu)",
                       a->dimension(), b->dimension());
        return nullptr;
    }
    // The dimensions of `a` are copied and the segments of `b` are appended to the copies. This
    // leaves both arguments intact, and a refused append halfway through merely drops the copies.
    std::vector<ScalarInterpolatedMap> dims = a->dimensions();
    // The start position of `b` is never read: segments are passed on by width and values alone.
    // With `a` over [0, 3] and `b` over [10, 12], the segment of width 2 follows directly on the
    // end of `a`, without a gap.
    for (size_t i = 0; i < dims.size(); ++i)
        for (const SimpleScalarNim& s : b->dimensions()[i].segments)
            if (!dims[i].add_last(s.kind, s.d, s.y0, s.end_value())) {
                if (report) lib0_error("@concat_nim: bad arguments");
                return nullptr;
            }
    auto out = std::make_shared<NewInterpolatedMap>();
    for (const ScalarInterpolatedMap& d : dims)
        out->push_back_sim(d);
    return out;
}

// The first call fixes the origin through the constructor, and later ones go through `add_last`,
// which is given no x. Callers must therefore join segments from left to right, with widths that
// add up to the intended breakpoints.
bool LinearDimension::join(double x0, double y0, double width, double y1) {
    if (!started) {
        started = true;
        map = ScalarInterpolatedMap(IT_LINEAR, x0, y0, width, y1);
        return true;
    }
    return map.add_last(IT_LINEAR, width, y0, y1);
}

// ---- the observer ----

template <int N>
NimObserver<N>::NimObserver(ScoreEnvironment* env, const std::string& name, fn_t f)
    : PredefinedFunction(env, name, N), fn(f) {}

// Checks the argument count first, then the type, then the map itself, because each test relies on
// the one before it. Wrapped operations can thus dereference their map and assume at least one
// dimension, but must check the other arguments themselves.
template <int N>
Value NimObserver<N>::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    const NimValue* v = args[0]->as<NimValue>();
    if (!v) {
        lib0_error("Bad argument type in function call %s (expect nim, got %s) [baf4a]",
                   name().c_str(), args[0]->kindname());
        return Value();
    }
    if (!v->val || v->val->dimension() == 0) {
        lib0_error("Bad nim in function call %s [baf4x]", name().c_str());
        return Value();
    }
    // The choice is made at compile time: `fn` has a different signature for each N, so the calls
    // with another number of arguments would not compile if they were instantiated.
    if constexpr (N == 1)
        return fn(v->val);
    else if constexpr (N == 2)
        return fn(v->val, args[1]);
    else
        return fn(v->val, args[1], args[2]);
}

// The member definitions live in this source file and the header declares these instances
// `extern`, so other sources link against the ones made here. Another arity needs a specialisation
// of `nim_observer_fn`, a branch in `apply`, and a line both here and in the header.
template class NimObserver<1>;
template class NimObserver<2>;
template class NimObserver<3>;

// ---- aggregation, concatenation, scaling ----

AggregateNim::AggregateNim(ScoreEnvironment* env) : PredefinedFunction(env, "@aggregate", -1) {}

// Accepts either a list of maps or one tab of maps. Dimensions keep the argument order: a map of
// two dimensions followed by a map of one gives three, with the last coming from the second map.
Value AggregateNim::apply(_param_t& args) const {
    if (args.size() == 0) {
        lib0_error("Cannot @aggregate 0 nim");
        return Value();
    }
    auto out = std::make_shared<NewInterpolatedMap>();
    auto join = [&out](const NimValue& v) {
        if (!v.val) return; // a map-less value brings no dimension
        for (const ScalarInterpolatedMap& d : v.val->dimensions())
            out->push_back_sim(d);
    };
    if (args.size() == 1) {
        // A lone map is answered as it is, with no copy made here.
        if (args[0]->is<NimValue>()) return args[0];
        const TabValue* t = args[0]->as<TabValue>();
        if (!t) {
            lib0_error("@aggregate: bad argument");
            return Value();
        }
        const data_tab_t empty;
        // A tab value without storage is read as an empty tab. Either one passes the checks below
        // and gives a map with no dimension, which `NimObserver` functions then refuse.
        const data_tab_t& elements = t->val ? *t->val : empty;
        // The whole tab is checked before anything is joined, so the unchecked dereference of
        // `as<NimValue>()` in the next loop cannot meet another kind of value.
        for (const Value& e : elements)
            if (!e->is<NimValue>()) {
                lib0_error("@aggregate: bad argument expect nim as tab elements, got a %s",
                           e->kindname());
                return Value();
            }
        for (const Value& e : elements)
            join(*e->as<NimValue>());
        return NimValue(out);
    }
    for (size_t i = 0; i < args.size(); ++i)
        if (!args[i]->is<NimValue>()) {
            lib0_error("@aggregate: bad argument %i: expect a nim, got a %s",
                       static_cast<int>(i + 1), args[i]->kindname());
            return Value();
        }
    for (size_t i = 0; i < args.size(); ++i)
        join(*args[i]->as<NimValue>());
    return NimValue(out);
}

ConcatNim::ConcatNim(ScoreEnvironment* env) : PredefinedFunction(env, "@concat_nim", 2) {}

// Checks the count and the kinds only; null maps and differing dimensions are left to
// `concat_nim`, which reports them because `true` is passed.
Value ConcatNim::apply(_param_t& args) const {
    if (args.size() != 2) {
        lib0_error("@concat_nim: bad argument number, %zu provided, 2 expected", args.size());
        return Value();
    }
    for (size_t i = 0; i < 2; ++i)
        if (!args[i]->is<NimValue>()) {
            lib0_error("@concat_nim: bad argument %i: expect a nim, got a %s",
                       static_cast<int>(i + 1), args[i]->kindname());
            return Value();
        }
    // A failed concatenation answers Undef, never a map-less value that later
    // functions would read.
    nim_t r = concat_nim(args[0]->as<NimValue>()->val, args[1]->as<NimValue>()->val, true);
    return r ? Value(NimValue(std::move(r))) : Value();
}

namespace {

// Common body of `ScaleX` and `ScaleY`; `along_x` selects the operation and the error tag. A null
// map is refused here, but one without dimensions is passed on, unlike in `NimObserver`.
Value scale(const FunctionDefinition& f, _param_t& args, bool along_x) {
    if (f.bad_arg_number(args)) return Value();
    if (f.bad_arg_type<NimValue>(args[0], 1)) return Value();
    if (!args[1].is_numeric()) {
        lib0_error(along_x ? "Bad argument type in function call %s: expect a float got a %s "
                             "[nimscale2]"
                           : "Bad argument type in function call %s: expect a float got a %s "
                             "[nimscale1]",
                   f.name().c_str(), args[1]->kindname());
        // For the y axis the offending call is also echoed on the error stream, with both of its
        // arguments.
        if (!along_x) {
            std::cerr << "--- @scale_y(";
            args[0]->show(std::cerr);
            std::cerr << ", ";
            args[1]->show(std::cerr);
            std::cerr << ")" << std::endl;
        }
        return Value();
    }
    const nim_t& m = args[0]->as<NimValue>()->val;
    if (!m) {
        lib0_error("Bad nim in function call %s [baf4x]", f.name().c_str());
        return Value();
    }
    const double k = args[1]->get_double();
    return new_nim(along_x ? m->scale_x(k) : m->scale_y(k));
}

} // namespace

ScaleX::ScaleX(ScoreEnvironment* env) : PredefinedFunction(env, "@scale_x", 2) {}
Value ScaleX::apply(_param_t& args) const {
    return scale(*this, args, true);
}
ScaleY::ScaleY(ScoreEnvironment* env) : PredefinedFunction(env, "@scale_y", 2) {}
Value ScaleY::apply(_param_t& args) const {
    return scale(*this, args, false);
}

// ---- installation ----

void install_predefined_nim_function(ScoreEnvironment* env) {
    // The template argument counts the map too, so `NimObserver<2>` means a map and one more
    // argument. The pointers are not kept here: registration relies on what the constructors do
    // with `env`.
    new NimObserver<1>(env, "@nim2vezer", nim2vezer);
    new NimObserver<1>(env, "@integrate0", integrate0);
    new NimObserver<1>(env, "@inverse_symb", inverse_symb);
    new NimObserver<2>(env, "@projection", projection);
    new AggregateNim(env);
    new NimObserver<2>(env, "@sample", sample);
    new NimObserver<2>(env, "@linearize", linearize);
    new NimObserver<1>(env, "@align_breakpoints", align_breakpoints);
    new NimObserver<2>(env, "@simplify_radial_distance_t", simplify_radial_distance_t);
    new NimObserver<2>(env, "@simplify_radial_distance_v", simplify_radial_distance_v);
    new NimObserver<3>(env, "@simplify_lang_v", simplify_lang_v);
    new NimObserver<2>(env, "@filter_median_t", filter_median_t);
    new NimObserver<3>(env, "@window_filter", window_filter_t);
    new NimObserver<2>(env, "@filter_min_t", filter_min_t);
    new NimObserver<2>(env, "@filter_max_t", filter_max_t);
    new ConcatNim(env);
    new ScaleX(env);
    new ScaleY(env);
}
