/*
 * Plays a sequence of breakpoints on one or several variables. Each variable has a row of
 * segments, one for each interval between two breakpoints, and the rows advance together under the
 * index kept in the curve_state. A call to eval applies the current segments at the elapsed time
 * and leaves in s.next the delay until the next call; the first call, with index -1, starts the
 * first interval, and after the last one the end values are assigned. Intervals and grain can each
 * be in beats or in seconds, which decides how the end of an interval is found. For blocks of
 * samples, fill reads the same state without advancing it.
 */
#include "Tree/Curves/SeqContFunction.h"

#include "Base/Error.h"
#include "Base/Tabulation.h"
#include "Exp/Expressions/Reference.h"

#include <cmath>
#include <iostream>

namespace {

// Below this a grain would make a curve step thousands of times per beat or second.
constexpr double MIN_GRAIN = 1e-4;
// Fallbacks of eval_grain, in the grain's own unit: 0.1 second or 0.2 beat.
constexpr double DEFAULT_ABSOLUTE_GRAIN = 0.1;
constexpr double DEFAULT_RELATIVE_GRAIN = 0.2;

// A null expression prints a marker, so a segment built without an interpolation can still be
// shown.
std::ostream& show_expression(std::ostream& os, const Expression* e) {
    if (!e) return os << "<Null ptr to some ARoot>";
    return e->show(os, 0);
}

} // namespace

void settle_curve_grain(CorvDuration& grain, const std::string& curve_name, const char* format) {
    // A NaN compares below nothing, yet would make every step's date meaningless.
    const bool nan = !grain.expression && std::isnan(grain.number);
    if (!nan && !grain.is_statically_less_than_epsilon()) return;
    CORVALA_WARNING(format, curve_name.c_str());
    // The expression must go, or it would still take precedence over the number. The unit is kept,
    // so 0.2 means beats or seconds as the grain was written.
    delete grain.expression;
    grain.expression = nullptr;
    grain.number = 0.2;
}

// Builds one row for each reference. Segment j runs from breakpoint j to j + 1 and lasts the delay
// of breakpoint j + 1, so three breakpoints give two segments and the first delay belongs to none.
// The list of references stays in use through the pointer and must outlive this object.
SeqContFunction::SeqContFunction(corvala_core* core, std::list<Reference*>* references_,
                                 std::list<breakpoint*>* breakpoints, const CorvDuration& grain_,
                                 const CurveHost* curve_)
    : references(references_), grain(grain_), curve(curve_) {
    const size_t nv = references ? references->size() : 0;
    size_t m = nv;
    bool disagreed = false;
    std::vector<std::vector<Expression*>> values;
    std::vector<Expression*> interpolations;
    if (breakpoints) {
        for (const breakpoint* b : *breakpoints) {
            delays.push_back(b->first.first);
            interpolations.push_back(b->second);
            values.emplace_back();
            if (b->first.second)
                values.back().assign(b->first.second->begin(), b->first.second->end());
            const size_t c = values.back().size();
            if (c != nv) {
                CORVALA_ERROR("Bad curve : the number of values (%lu) do not corresponds to the "
                              "number of variables (%i)",
                              static_cast<unsigned long>(c), static_cast<int>(nv));
                // The smallest count wins: with 3 variables and breakpoints of 3, 2 and 4 values,
                // m goes from 3 to 2 and stays there. Surplus values alone never raise it above
                // the number of variables.
                m = std::min(m, c);
                disagreed = true;
            }
        }
    }
    if (disagreed) {
        std::string kept;
        size_t i = 0;
        for (auto it = references ? references->begin() : std::list<Reference*>::iterator();
             references && it != references->end();) {
            if (i++ < m) {
                kept += (*it)->name + " ";
                ++it;
            } else {
                // A dropped reference is deleted and also removed from the caller's list, so that
                // the list and the rows keep the same length and order.
                delete *it;
                it = references->erase(it);
            }
        }
        // m is at most the size of each v, so this only cuts and never adds null expressions.
        for (auto& v : values)
            v.resize(m);
        CORVALA_ERROR("Curve: restrict curve to the %lu first variables: %s",
                      static_cast<unsigned long>(m), kept.c_str());
    }
    size_t i = 0;
    if (references)
        for (Reference* r : *references) {
            std::vector<SimpleContFunction> row;
            // Written as j + 1 < size because size - 1 would wrap around for an empty list.
            for (size_t j = 0; j + 1 < values.size(); ++j)
                row.emplace_back(core, interpolations[j], delays[j + 1], values[j][i],
                                 values[j + 1][i], r, curve);
            segments.push_back(std::move(row));
            ++i;
        }
}

// The single-variable form builds its own list of one reference. That list sits on the heap under
// shared ownership, so the plain pointer in references does not depend on where this object lies.
// The list does not free the reference.
SeqContFunction::SeqContFunction(corvala_core* core, Reference* reference,
                                 std::vector<CorvDuration*>& delays_,
                                 std::vector<Expression*>& values,
                                 std::vector<Expression*>& interpolations,
                                 const CorvDuration& grain_, const CurveHost* curve_)
    : delays(delays_), grain(grain_), curve(curve_),
      own_references(std::make_shared<std::list<Reference*>>(1, reference)) {
    references = own_references.get();
    std::vector<SimpleContFunction> row;
    // Stops at the shorter of values and delays; a missing interpolation is passed on as null.
    for (size_t j = 0; j + 1 < values.size() && j + 1 < delays.size(); ++j)
        row.emplace_back(core, j < interpolations.size() ? interpolations[j] : nullptr,
                         delays[j + 1], values[j], values[j + 1], reference, curve);
    segments.push_back(std::move(row));
}

std::string SeqContFunction::name() const {
    return curve ? curve->curve_name() : std::string();
}

// Ten times the tolerance of the running curve, or 0.001 when there is none.
double SeqContFunction::tolerance(const curve_state& s) const {
    return 10 * (s.exec ? s.exec->time_tolerance() : 1e-4);
}

// A missing delay counts as relative, that is, in beats.
duration_type SeqContFunction::unit_of(size_t j) const {
    return j < delays.size() && delays[j] ? delays[j]->unit : RELATIVE;
}

double SeqContFunction::eval_duration(size_t j) {
    if (j >= delays.size() || !delays[j]) return 0.0;
    const double d = delays[j]->eval();
    // Written as d >= 0 so that a NaN fails as a negative value does; both are reported and become
    // 0. A missing delay gives 0 without a report.
    if (d >= 0) return d;
    CORVALA_ERROR("Curve %s: bad duration %f", name().c_str(), d);
    if (curve) error_location(curve->curve_location());
    return 0.0;
}

// Keeps a usable step whatever the expression yields: a NaN, an infinite absolute grain or one
// below MIN_GRAIN is replaced by the default of its unit, so 0.00001 beat becomes 0.2. A positive
// infinite relative grain is returned unchanged; first_eval and eval_same cap it by what is left
// of the interval.
double SeqContFunction::eval_grain() {
    const double fallback =
        grain.unit == ABSOLUTE ? DEFAULT_ABSOLUTE_GRAIN : DEFAULT_RELATIVE_GRAIN;
    const double g = grain.eval();
    const yy::location where = curve ? curve->curve_location() : yy::location();
    if (std::isnan(g)) {
        post_location(where);
        return fallback;
    }
    if (std::isinf(g) && grain.unit == ABSOLUTE) {
        CORVALA_ERROR("Curve %s: sampling rate is infinite : set to default", name().c_str());
        post_location(where);
        return fallback;
    }
    if (g < MIN_GRAIN) {
        CORVALA_WARNING("curve %s: grain too small (b: %g)", name().c_str(), g);
        post_location(where);
        return fallback;
    }
    return g;
}

// Evaluates the end values at this moment and assigns them directly, without the interpolation, so
// the variables finish on the value written in the last breakpoint.
void SeqContFunction::last_update() {
    for (auto& row : segments)
        if (!row.empty() && row.back().end_value)
            row.back().updateVar(row.back().end_value->eval());
}

void SeqContFunction::finish(curve_state& s) {
    last_update();
    s.finished = true;
    s.next = 0.0;
}

// The caller repeats this after s.next until s.finished is set; calls after that do nothing.
void SeqContFunction::eval(curve_state& s, double beat_now) {
    if (s.finished) return;
    const size_t n = segment_count();
    // A group of a single breakpoint has nothing to play and no end value to assign.
    if (n == 0) {
        s.finished = true;
        s.next = 0.0;
        return;
    }
    if (s.index >= 0 && static_cast<size_t>(s.index) >= n) {
        finish(s);
        return;
    }
    if (s.index == -1) {
        first_eval(s, beat_now);
        return;
    }
    const double seconds_now = s.exec ? s.exec->seconds_now() : 0.0;
    // The interval being played ends at breakpoint index + 1, whose delay carries the unit.
    const duration_type u = unit_of(static_cast<size_t>(s.index) + 1);
    // With a common unit the remaining time can be compared with the grain, so the last step lands
    // on the end. With different units the curve samples at each grain and checks whether the end
    // has passed.
    if (u == grain.unit)
        eval_same(s, u == ABSOLUTE, beat_now, seconds_now);
    else
        eval_abs_rel(s, seconds_now, beat_now);
}

void SeqContFunction::start_segment(curve_state& s, double beat_now, double seconds_now) {
    s.start_beats = beat_now;
    s.start_seconds = seconds_now;
    current_duration = eval_duration(static_cast<size_t>(s.index) + 1);
    for (auto& row : segments)
        row[static_cast<size_t>(s.index)].cached_length = static_cast<float>(current_duration);
}

void SeqContFunction::first_eval(curve_state& s, double beat_now) {
    s.index = 0;
    start_segment(s, beat_now, s.exec ? s.exec->seconds_now() : 0.0);
    for (auto& row : segments)
        row[0].eval(0.0);
    if (unit_of(1) == ABSOLUTE && grain.unit == RELATIVE) {
        CORVALA_ERROR(
            "Curve: relative @grain and absolute interval in breakpoint: not yet handled");
        CORVALA_ERROR("@grain is implicitly converted into absolute");
        if (curve) post_location(curve->curve_location());
        // Only the unit changes: a grain of 0.5 beat becomes 0.5 second, and stays so for this
        // object. This must come before eval_grain, whose checks and default depend on the unit.
        grain.unit = ABSOLUTE;
    }
    const double g = eval_grain();
    // An interval shorter than the grain is not overstepped: 0.1 with a grain of 0.2 gives a next
    // call after 0.1.
    s.next = g > current_duration ? current_duration : g;
}

void SeqContFunction::eval_same(curve_state& s, bool absolute, double beat_now,
                                double seconds_now) {
    double e = absolute ? seconds_now - s.start_seconds : beat_now - s.start_beats;
    const double d = current_duration;
    const double tol = tolerance(s);
    // s.last says that the previous call aimed at the end, so the interval is complete even if the
    // clock is slightly off. Setting e to d then plays the exact end point.
    const bool complete = s.last || std::fabs(e - d) < tol;
    if (complete) e = d;
    for (auto& row : segments)
        row[static_cast<size_t>(s.index)].eval(e);
    const double g = eval_grain();
    if (!complete) {
        // For a duration of 1 and a grain of 0.4, the call at 0.4 asks for another 0.4; at 0.8 the
        // next grain would pass the end, so it asks for the remaining 0.2 and sets last.
        if (d <= e + g) {
            s.next = d - e;
            s.last = true;
        } else {
            s.next = g;
        }
        return;
    }
    ++s.index;
    s.last = false;
    if (static_cast<size_t>(s.index) >= segment_count()) {
        finish(s);
        return;
    }
    // The new interval starts at the time of this call.
    start_segment(s, beat_now, seconds_now);
    // An interval this short is marked as ending already, so the next call completes it whatever
    // the clock says. Successive breakpoints with zero delay are thus played by calls that follow
    // with no wait.
    if (current_duration < tol) s.last = true;
    s.next = current_duration < g ? current_duration : g;
}

void SeqContFunction::eval_abs_rel(curve_state& s, double seconds_now, double beat_now) {
    const double e = beat_now - s.start_beats;
    const double d = current_duration;
    const double limit = d - tolerance(s);
    // For an interval of 2 beats with the tolerance at 0.001, any call after 1.999 completes it.
    // The position is then held at d, so a late call does not run past the end point.
    const bool complete = e > limit;
    for (auto& row : segments)
        row[static_cast<size_t>(s.index)].eval(complete ? d : e);
    // The next call comes one full grain later, even across the end of an interval; after the last
    // interval, finish puts 0 here.
    s.next = eval_grain();
    if (!complete) return;
    ++s.index;
    s.last = false;
    if (static_cast<size_t>(s.index) >= segment_count()) {
        finish(s);
        return;
    }
    start_segment(s, beat_now, seconds_now);
}

// Turns a span of seconds into the given unit. Beats need a running curve and give 0 without one;
// a value that is neither unit is reported and gives 0.
double convert(duration_type unit, double seconds, const CurveRun* t) {
    if (unit == ABSOLUTE) return seconds;
    if (unit == RELATIVE) return t ? t->seconds_in_beats_from_now(seconds) : 0.0;
    std::cerr << "Internal error: duration_type " << static_cast<int>(unit) << " is not RELATIVE ("
              << static_cast<int>(RELATIVE) << ") nor ABSOLUTE (" << static_cast<int>(ABSOLUTE)
              << ")" << std::endl;
    CORVALA_INTERNAL_ERROR();
    return 0.0;
}

bool SeqContFunction::fill(double* values, int count, double now, double period, int row,
                           const curve_state& s, CurveRun* e) const {
    // True means that there is nothing to play and that the values are left untouched: the curve
    // is finished, has not started or has no such row. False means that the whole block has been
    // written.
    if (s.finished) return true;
    if (row < 0 || static_cast<size_t>(row) >= segments.size() || s.index < 0 ||
        static_cast<size_t>(s.index) >= segment_count())
        return true;
    const SimpleContFunction& seg =
        segments[static_cast<size_t>(row)][static_cast<size_t>(s.index)];
    const duration_type u = seg.duration ? seg.duration->unit : RELATIVE;
    double x = convert(u, now - (e ? e->reference_seconds() : 0.0), e);
    // Past the date of the next eval, the block holds the value at s.next until eval moves the
    // state on.
    if (s.next <= x) {
        const double v = static_cast<double>(seg.eval_scalar(s.next));
        for (int i = 0; i < count; ++i)
            values[i] = v;
        return false;
    }
    const double step = convert(u, period, e);
    // If the block would pass s.next, samples are computed up to it and the last one is repeated.
    // From x = 0 with a step of 0.25, s.next = 0.5 and four samples, 0 and 0.25 are computed and
    // the other two repeat the value at 0.25.
    const bool whole_block = x + count * step <= s.next;
    double last = 0.0;
    for (int i = 0; i < count; ++i) {
        if (whole_block || x < s.next) {
            last = static_cast<double>(seg.eval_scalar(x));
            x += step;
        }
        values[i] = last;
    }
    return false;
}

// References are numbered from 1 in list order. stop_curve_assignment counts the same way, so the
// list must not change between the two calls.
void SeqContFunction::start_curve_assignment(exec_curve* e) {
    int k = 1;
    if (references)
        for (Reference* r : *references)
            r->start_curve_assignment(e, this, k++);
}

void SeqContFunction::stop_curve_assignment(exec_curve* e) {
    int k = 1;
    if (references)
        for (Reference* r : *references)
            r->stop_curve_assignment(e, this, k++);
}

void SeqContFunction::set_env(Environment* env, const std::list<std::string>& names,
                              int level) const {
    grain.set_env(env, names, level);
    // The first delay belongs to no segment and is reached only through this list.
    for (const CorvDuration* d : delays)
        if (d) d->set_env(env, names, level);
    for (const auto& row : segments)
        for (const SimpleContFunction& seg : row) {
            for (Expression* x : {seg.interpolation})
                if (x) x->set_env(env, names, level);
            if (seg.duration) seg.duration->set_env(env, names, level);
            for (Expression* x : {seg.start_value, seg.end_value})
                if (x) x->set_env(env, names, level);
            if (seg.variable) seg.variable->set_env(env, names, level);
        }
}

void SeqContFunction::adjust_parameter(const UserFunction* f,
                                       const std::vector<std::string>& params,
                                       const std::vector<std::string>& names) const {
    grain.adjust_parameter(f, params, names);
    for (const CorvDuration* d : delays)
        if (d) d->adjust_parameter(f, params, names);
    for (const auto& row : segments)
        for (const SimpleContFunction& seg : row) {
            if (seg.interpolation) seg.interpolation->adjust_parameter(f, params, names);
            if (seg.duration) seg.duration->adjust_parameter(f, params, names);
            for (Expression* x : {seg.start_value, seg.end_value})
                if (x) x->adjust_parameter(f, params, names);
        }
}

// The written variables are collected together with those the expressions read; the set keeps one
// of each.
void SeqContFunction::get_variables(std::set<const Var*, VarPtrLess>& vars) const {
    grain.get_variables(vars);
    for (const CorvDuration* d : delays)
        if (d) d->get_variables(vars);
    for (const auto& row : segments)
        for (const SimpleContFunction& seg : row) {
            if (seg.interpolation) seg.interpolation->get_variables(vars);
            if (seg.duration) seg.duration->get_variables(vars);
            for (const Expression* x : {seg.start_value, seg.end_value})
                if (x) x->get_variables(vars);
            if (seg.variable) seg.variable->get_variables(vars);
        }
}

void SeqContFunction::compute_and_propage(const std::bitset<32>& tracks, Score* score) const {
    grain.compute_and_propage(tracks, score);
    for (const CorvDuration* d : delays)
        if (d) d->compute_and_propage(tracks, score);
    for (const auto& row : segments)
        for (const SimpleContFunction& seg : row) {
            for (const Expression* x : {seg.interpolation, seg.start_value, seg.end_value})
                if (x) x->compute_and_propage(tracks, score);
            if (seg.duration) seg.duration->compute_and_propage(tracks, score);
        }
}

std::ostream& SeqContFunction::show(std::ostream& os) const {
    const size_t n = segment_count();
    os << tab;
    bool first = true;
    if (references)
        for (const Reference* r : *references) {
            os << (first ? "" : ", ") << r->name;
            first = false;
        }
    os << "\n" << tab << "{\n";
    ++tab;
    os << tab;
    // n segments stand for n + 1 breakpoints: the loop prints the start values, and the last
    // breakpoint exists only as the end values printed after it. The first is shown without its
    // delay.
    for (size_t j = 0; j < n; ++j) {
        if (j == 0)
            os << " ";
        else
            os << delays[j];
        os << "  {";
        for (const auto& row : segments)
            show_expression(os << " ", row[j].start_value);
        os << " }"
           << " @type ";
        // The first row is enough, since the segments at one index share their interpolation
        // across the rows.
        show_expression(os, segments.front()[j].interpolation) << "\n" << tab;
    }
    if (n > 0) {
        os << delays[n];
        os << " {";
        for (const auto& row : segments)
            show_expression(os << " ", row[n - 1].end_value);
        os << " }";
    }
    // Balances the increment above; otherwise whatever is shown next would stay indented.
    --tab;
    return os << "\n" << tab << "}\n";
}
