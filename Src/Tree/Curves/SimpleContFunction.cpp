/*
 * Computes the value of one variable along one piece of a curve and assigns it at each step. The
 * first eval() runs start(), which evaluates both end values through Verify(), then the
 * interpolation through evaluate_types(), and caches start, change and type for the samples that
 * follow. A value is a number or a tab of numbers, each element then having its own type;
 * value_kind records which, and becomes KIND_BAD once a breakpoint does not fit. A non-zero
 * cached_type marks a started segment, which eval_scalar() requires because it cannot start one.
 * cached_length is read as the width but not computed here, so whoever runs the segment sets it.
 */
#include "Tree/Curves/SimpleContFunction.h"

#include "Base/Error.h"
#include "Exp/Curves/CurveEasing.h"
#include "Exp/Expressions/Reference.h"

#include <atomic>
#include <memory>

SimpleContFunction::SimpleContFunction(corvala_core* core_, Expression* interpolation_,
                                       CorvDuration* duration_, Expression* start_value_,
                                       Expression* end_value_, Reference* variable_,
                                       const CurveHost* curve_)
    : interpolation(interpolation_), start_value(start_value_), end_value(end_value_),
      variable(variable_), core(core_), duration(duration_), curve(curve_) {}

// The kind and dimension go with the copy although the caches do not: a copy still expects the
// sort of value already seen, and a copy of a bad segment stays bad.
SimpleContFunction::SimpleContFunction(const SimpleContFunction& o)
    : interpolation(o.interpolation), start_value(o.start_value), end_value(o.end_value),
      variable(o.variable), core(o.core), duration(o.duration), curve(o.curve),
      value_kind(o.value_kind), dimension(o.dimension) {}

SimpleContFunction& SimpleContFunction::operator=(const SimpleContFunction& o) {
    // Without this test a self-assignment would clear the caches of a running segment.
    if (this == &o) return *this;
    interpolation = o.interpolation;
    start_value = o.start_value;
    end_value = o.end_value;
    variable = o.variable;
    core = o.core;
    duration = o.duration;
    curve = o.curve;
    value_kind = o.value_kind;
    dimension = o.dimension;
    cached_length = 0.0f;
    // Zero makes the next eval() evaluate the breakpoints again.
    cached_type = 0;
    cached_types.clear();
    cached_start = 0.0f;
    cached_starts.clear();
    cached_delta = 0.0f;
    cached_deltas.clear();
    return *this;
}

// height is the change over the whole segment, not its end value: from 2 to 5, y0 is 2 and height
// is 3.
float SimpleContFunction::eval(float x, interpolate_type type, float y0, float height,
                               float width) {
    return curve_easing(x, type, y0, height, width);
}

void SimpleContFunction::updateVar(const TaggedValue& v) const {
    if (variable) variable->set_reference(v);
}

void SimpleContFunction::bad_breakpoint(const TaggedValue& v) {
    value_kind = KIND_BAD;
    CORVALA_ERROR("Curve: bad breakpoint specification (breakpoint specification is a %s)",
                  v.kindname());
}

// The first acceptable value fixes the kind, and the size for a tab; later ones must match. With a
// start of 0 and a tab as end, the start sets KIND_SCALAR, then the end reaches bad_breakpoint()
// and the segment turns bad. A refused value is replaced by 0.
Value SimpleContFunction::Verify(const TaggedValue& v) {
    switch (value_kind) {
    case KIND_UNKNOWN:
        // Only a non-empty tab sets KIND_TAB, so dimension is at least 1 from then on.
        if (const TabValue* t = v.as<TabValue>(); t && t->val && !t->val->empty()) {
            value_kind = KIND_TAB;
            dimension = static_cast<int64_t>(t->val->size());
            return Value(v);
        }
        if (v.is_numeric()) {
            value_kind = KIND_SCALAR;
            return Value(v);
        }
        break;
    case KIND_SCALAR:
        if (v.is_numeric()) return Value(v);
        break;
    case KIND_TAB:
        if (const TabValue* t = v.as<TabValue>()) {
            const int64_t size = t->val ? static_cast<int64_t>(t->val->size()) : 0;
            if (size == dimension) return Value(v);
            // The break below still leads to bad_breakpoint(), which is what turns the segment
            // bad.
            CORVALA_ERROR("Vectorized curve: dimension mismatch");
        }
        break;
    case KIND_BAD:
    default:
        return Value(FloatValue(0.0));
    }
    bad_breakpoint(v);
    return Value(FloatValue(0.0));
}

// Must run after both end values are verified, since it relies on the value_kind and dimension
// they set.
void SimpleContFunction::evaluate_types() {
    const Value t = interpolation ? interpolation->eval() : Value();
    cached_types.clear();
    if (const TabValue* tab = t->as<TabValue>()) {
        const size_t given = tab->val ? tab->val->size() : 0;
        // One type per dimension: a tab of types on a scalar segment, or one shorter than
        // the values, leaves dimensions without a type.
        if (value_kind != KIND_TAB || given < static_cast<size_t>(dimension)) {
            cached_type = IT_LINEAR;
            // A segment that is already bad was reported when it turned so; this avoids a second
            // message.
            if (value_kind != KIND_BAD) bad_breakpoint(t);
            return;
        }
        for (int64_t i = 0; i < dimension; ++i)
            cached_types.push_back(to_interpol((*tab->val)[static_cast<size_t>(i)]));
        // For a tab the samples read cached_types; this single value only serves as the mark of a
        // started segment.
        cached_type = cached_types.empty() ? IT_LINEAR : cached_types.back();
        return;
    }
    cached_type = interpolation ? to_interpol(t) : IT_LINEAR;
    // A single type applies to every element of a tab: with dimension 3 it is stored three times.
    // For numbers dimension stays -1 and the list stays empty.
    if (dimension >= 0) cached_types.assign(static_cast<size_t>(dimension), cached_type);
}

bool SimpleContFunction::start() {
    const Value start_v = Verify(start_value ? start_value->eval() : Value());
    const Value end_v = Verify(end_value ? end_value->eval() : Value());
    evaluate_types();
    if (value_kind == KIND_UNKNOWN || value_kind == KIND_SCALAR) {
        cached_start = static_cast<float>(start_v->get_double());
        // Measured from the start as already rounded to float, so the change makes up for that
        // rounding at the end of the segment.
        cached_delta = static_cast<float>(end_v->get_double() - static_cast<double>(cached_start));
        return true;
    }
    if (value_kind == KIND_TAB) {
        // The kind is still KIND_TAB after both checks, so neither value was refused and the two
        // tabs have the same size; the loop indexes b by the size of a.
        const data_tab_t& a = *start_v->as<TabValue>()->val;
        const data_tab_t& b = *end_v->as<TabValue>()->val;
        cached_starts.clear();
        cached_deltas.clear();
        for (size_t i = 0; i < a.size(); ++i) {
            // One element that is not a number spoils the whole tab. Elements cached before it are
            // left in place but not read, as the kind is now bad.
            if (!a[i].is_numeric() || !b[i].is_numeric()) {
                value_kind = KIND_BAD;
                CORVALA_ERROR("Curve: vectorized: non numeric element in tab");
                return false;
            }
            const float y0 = static_cast<float>(a[i]->get_double());
            cached_starts.push_back(y0);
            cached_deltas.push_back(static_cast<float>(b[i]->get_double() - y0));
        }
        return true;
    }
    return false;
}

void SimpleContFunction::eval(double x) {
    if (cached_type == 0 && !start()) {
        updateVar(Value());
        return;
    }
    const float fx = static_cast<float>(x);
    switch (value_kind) {
    case KIND_UNKNOWN:
    case KIND_SCALAR:
        updateVar(
            FloatValue(static_cast<double>(eval(fx, static_cast<interpolate_type>(cached_type),
                                                cached_start, cached_delta, cached_length))));
        return;
    case KIND_TAB: {
        // A new tab for each sample, since the one assigned before may still be shared by whoever
        // read the variable.
        auto out = std::make_shared<data_tab_t>();
        out->reserve(cached_starts.size());
        for (size_t i = 0; i < cached_starts.size(); ++i)
            out->emplace_back(FloatValue(
                static_cast<double>(eval(fx, static_cast<interpolate_type>(cached_types[i]),
                                         cached_starts[i], cached_deltas[i], cached_length))));
        updateVar(TabValue(std::move(out)));
        return;
    }
    default:
        updateVar(Value());
        return;
    }
}

float SimpleContFunction::eval_scalar(double x) const {
    if (cached_type == 0) {
        // A throttle on a message, shared by every segment: harmless to share, atomic so
        // that two instances sampling on two threads never race on it.
        static std::atomic<unsigned long> not_running{0};
        // fetch_add returns the count before the call, so calls 1, 1025, 2049 and so on report.
        // Relaxed order is enough, as no other data depends on the counter.
        if (not_running.fetch_add(1, std::memory_order_relaxed) % 1024 == 0)
            CORVALA_ERROR("Curve not running in eval_scalar");
        return 0.0f;
    }
    switch (value_kind) {
    case KIND_UNKNOWN:
    case KIND_SCALAR:
        return eval(static_cast<float>(x), static_cast<interpolate_type>(cached_type), cached_start,
                    cached_delta, cached_length);
    case KIND_TAB:
        CORVALA_ERROR("Vectorial curve in eval_scalar");
        return 0.0f;
    case KIND_BAD:
        CORVALA_ERROR("Bad curve in eval_scalar");
        return 0.0f;
    default:
        return 0.0f;
    }
}
