// One segment of a curve for one variable: between two successive breakpoints, from a
// start value to an end value over a duration, following an interpolation type. The
// breakpoint expressions are evaluated once, when the segment starts in a run; each
// sample then costs one single-precision formula.
#pragma once

#include "Exp/Maps/InterpolationType.h"
#include "Exp/Values/Values.h"
#include "Tree/Curves/CurveHost.h"
#include "Tree/duration.h"

#include <cstdint>
#include <vector>

class Reference;
class corvala_core;

class SimpleContFunction {
public:
    enum : int32_t { KIND_UNKNOWN = 0, KIND_SCALAR = 1, KIND_TAB = 2, KIND_BAD = 3 };

    // Nothing is owned: one breakpoint's values serve the segment that ends there and the
    // one that starts there, and the curve keeps them alive.
    SimpleContFunction(corvala_core* core, Expression* interpolation, CorvDuration* duration,
                       Expression* start_value, Expression* end_value, Reference* variable,
                       const CurveHost* curve);
    // A copy starts a fresh run: the evaluation caches are left empty.
    SimpleContFunction(const SimpleContFunction& other);
    SimpleContFunction& operator=(const SimpleContFunction& other);

    // Evaluates the segment at x, the time since its start in its own unit, and assigns
    // the result to the variable.
    void eval(double x);
    static float eval(float x, interpolate_type type, float y0, float height, float width);
    // The value of a scalar segment without assigning it (audio-rate fills).
    float eval_scalar(double x) const;
    // A breakpoint value checked against what the segment holds so far.
    Value Verify(const TaggedValue& v);
    void updateVar(const TaggedValue& v) const;

    bool started() const { return cached_type != 0; }

    Expression* interpolation;
    Expression* start_value;
    Expression* end_value;
    Reference* variable;
    corvala_core* core;
    CorvDuration* duration;
    float cached_length = 0.0f;
    int32_t cached_type = 0;
    std::vector<int32_t> cached_types;
    float cached_start = 0.0f;
    std::vector<float> cached_starts;
    float cached_delta = 0.0f;
    std::vector<float> cached_deltas;
    const CurveHost* curve;
    int32_t value_kind = KIND_UNKNOWN;
    int64_t dimension = -1;

private:
    // Evaluates the breakpoints and the type; false when the segment turned bad.
    bool start();
    void evaluate_types();
    void bad_breakpoint(const TaggedValue& v);
};
