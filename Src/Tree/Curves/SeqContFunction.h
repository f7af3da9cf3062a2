// One group of a curve: the variables that share one list of breakpoints, with one vector
// of segments per variable, and the stepping of a run of that group at its grain.
//
// Entry: `SeqContFunction`. May include: Base, Platform, Dsp and the model (Exp, Tree). Design:
// docs/design/curves.md.
#pragma once

#include "Tree/Curves/CurveHost.h"
#include "Tree/Curves/SimpleContFunction.h"

#include <bitset>
#include <list>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

class Environment;
class exec_curve;

// A breakpoint as the score writes it: (delay, one value per variable), interpolation.
using breakpoint = std::pair<std::pair<CorvDuration*, std::list<Expression*>*>, Expression*>;

// The delays, values and interpolations of a group built at run time (a data curve): held
// by every copy of the group, so a run keeps them alive after the curve rebuilds its own.
struct CurvePoints {
    std::vector<std::unique_ptr<CorvDuration>> delays;
    std::vector<std::unique_ptr<Expression>> expressions;
};

class SeqContFunction {
public:
    // From the score. Breakpoints whose number of values differs from the number of
    // references are reported and the group keeps the smallest count; the references cut
    // from the list are freed with it.
    SeqContFunction(corvala_core* core, std::list<Reference*>* references,
                    std::list<breakpoint*>* breakpoints, const CorvDuration& grain,
                    const CurveHost* curve);
    // One variable from ready vectors: segment j has interpolations[j], delays[j + 1],
    // values[j] and values[j + 1].
    SeqContFunction(corvala_core* core, Reference* reference, std::vector<CorvDuration*>& delays,
                    std::vector<Expression*>& values, std::vector<Expression*>& interpolations,
                    const CorvDuration& grain, const CurveHost* curve);
    SeqContFunction(const SeqContFunction&) = default;
    SeqContFunction& operator=(const SeqContFunction&) = default;

    // One step of a run at the beat position beat_now; sets s.next, s.last, s.finished.
    void eval(curve_state& s, double beat_now);
    void first_eval(curve_state& s, double beat_now);
    void eval_same(curve_state& s, bool absolute, double beat_now, double seconds_now);
    void eval_abs_rel(curve_state& s, double seconds_now, double beat_now);
    double eval_duration(size_t j);
    double eval_grain();
    // Every variable gets the exact end value of its last segment.
    void last_update();
    // count samples of variable `row` for a signal block starting at the date now, one
    // every period seconds; true (nothing written) once the run is finished.
    bool fill(double* values, int count, double now, double period, int row, const curve_state& s,
              CurveRun* e) const;

    void start_curve_assignment(exec_curve* e);
    void stop_curve_assignment(exec_curve* e);
    void set_env(Environment* env, const std::list<std::string>& names, int level) const;
    void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                          const std::vector<std::string>& names) const;
    void get_variables(std::set<const Var*, VarPtrLess>& vars) const;
    void compute_and_propage(const std::bitset<32>& tracks, Score* score) const;
    std::ostream& show(std::ostream& os) const;

    size_t segment_count() const { return segments.empty() ? 0 : segments.front().size(); }

    std::vector<CorvDuration*> delays;
    std::vector<std::vector<SimpleContFunction>> segments;
    std::list<Reference*>* references = nullptr;
    CorvDuration grain;
    const CurveHost* curve;
    double current_duration = 0.0;
    std::shared_ptr<const CurvePoints> points; // only for groups built at run time

private:
    std::string name() const;
    double tolerance(const curve_state& s) const;
    duration_type unit_of(size_t j) const;
    void start_segment(curve_state& s, double beat_now, double seconds_now);
    void finish(curve_state& s);
    std::shared_ptr<std::list<Reference*>> own_references;
};

// A span of seconds in a segment's unit: beats through the run's temporal scope.
double convert(duration_type unit, double seconds, const CurveRun* t);

// The construction check of a curve's grain: a grain known to be at most 1e-4 (or none)
// becomes 0.2 in its own unit, with the warning `format` naming the curve (%s).
void settle_curve_grain(CorvDuration& grain, const std::string& curve_name, const char* format);
