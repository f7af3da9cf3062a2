// A curve, a running curve and an instance with global variables, for the tests of the
// curve model.
#pragma once

#include "Exp/Environment/VarTestSupport.h"
#include "Support/Reports.h"

#include "Tree/Curves/SeqContFunction.h"

#include <memory>
#include <string>
#include <vector>

namespace ct {

using namespace vt;

// The error lines of a capture, without the internal-fault reports.
inline std::vector<std::string> errors_of(const host_console::Capture& c) {
    std::vector<std::string> out;
    for (const std::string& t : reports::errors(c))
        if (t.rfind("Internal Error", 0) != 0) out.push_back(t);
    return out;
}

// The warnings of a capture, posted on an object or, without one, as "WARNING: " posts.
inline std::vector<std::string> warnings_of(const host_console::Capture& c) {
    std::vector<std::string> out;
    for (const host_console::Line& l : c.lines()) {
        if (l.kind == host_console::LineKind::warning)
            out.push_back(l.text);
        else if (l.kind == host_console::LineKind::post && l.text.rfind("WARNING: ", 0) == 0)
            out.push_back(l.text.substr(9));
    }
    return out;
}

struct TestCurve : CurveHost {
    std::string name = "c";
    yy::location where;
    std::string curve_name() const override { return name; }
    const yy::location& curve_location() const override { return where; }
};

// Tempo 60 unless a test says otherwise: one beat a second.
struct TestRun : CurveRun {
    double seconds = 0.0;
    double reference = 0.0;
    double beats_per_second = 1.0;
    double seconds_now() const override { return seconds; }
    double reference_seconds() const override { return reference; }
    double seconds_in_beats_from_now(double s) const override { return s * beats_per_second; }
};

// One step of a run: the date it ran at, the value it left and the delay it asked for.
struct Step {
    double beat;
    Value value;
    double next;
};

class CurveTest : public NodeTest {
protected:
    ~CurveTest() override {
        for (auto& l : lists)
            for (Reference* r : *l)
                delete r;
        for (auto& b : breakpoints)
            delete b->first.second;
    }

    Expression* expr(const Value& v) { return own(v->clone()); }
    Expression* num(double x) { return expr(FloatValue(x)); }
    Expression* type(const std::string& name) { return expr(str(name)); }
    CorvDuration* beats(double x) { return keep(new CorvDuration(x, RELATIVE)); }
    CorvDuration* secs(double x) { return keep(new CorvDuration(x, ABSOLUTE)); }
    CorvDuration* keep(CorvDuration* d) {
        durations.emplace_back(d);
        return d;
    }
    // A list of references bound in the global frame; a group may cut it.
    std::list<Reference*>* targets(std::initializer_list<const char*> names) {
        auto l = std::make_unique<std::list<Reference*>>();
        for (const char* n : names) {
            Var* v = var(n);
            Expression::finalize(v, &globals);
            l->push_back(v);
        }
        lists.push_back(std::move(l));
        return lists.back().get();
    }
    breakpoint* point(CorvDuration* delay, std::initializer_list<Expression*> values,
                      Expression* interpolation) {
        breakpoints.push_back(std::make_unique<breakpoint>(
            std::make_pair(delay, new std::list<Expression*>(values)), interpolation));
        return breakpoints.back().get();
    }
    std::list<breakpoint*>* points(std::initializer_list<breakpoint*> bs) {
        point_lists.push_back(std::make_unique<std::list<breakpoint*>>(bs));
        return point_lists.back().get();
    }

    // Runs a group to its end, moving the beat (and, at tempo 60, the date) by each
    // step's delay; the steps record the first variable.
    std::vector<Step> play(SeqContFunction& g, const std::string& watched, int max_steps = 1000) {
        std::vector<Step> out;
        curve_state s;
        s.exec = &run;
        double beat = 0.0;
        run.seconds = 0.0;
        for (int i = 0; i < max_steps && !s.finished; ++i) {
            g.eval(s, beat);
            out.push_back({beat, global(watched), s.next});
            beat += s.next;
            run.seconds = beat;
        }
        return out;
    }

    TestCurve curve;
    TestRun run;
    std::vector<std::unique_ptr<CorvDuration>> durations;
    std::vector<std::unique_ptr<std::list<Reference*>>> lists;
    std::vector<std::unique_ptr<breakpoint>> breakpoints;
    std::vector<std::unique_ptr<std::list<breakpoint*>>> point_lists;
};

} // namespace ct
