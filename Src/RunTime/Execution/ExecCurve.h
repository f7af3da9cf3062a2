// The running instance of a sampled curve (written breakpoints or a data curve): at each
// step every group is evaluated at the scope's position (which assigns its variables),
// the curve's "@action" fires, and the instance waits one grain, or the time left to the
// next breakpoint when that is shorter, until every group has reached its end.
#pragma once

#include "RunTime/Execution/exec.h"
#include "Tree/Curves/CurveHost.h"
#include "Tree/Curves/SeqContFunction.h"

#include <memory>
#include <vector>

class Curve;
class NewInterpolatedMap;

class exec_curve final : public CorvTimer, public CurveRun {
public:
    // The smallest delay between two samples, and the end threshold of a run.
    static constexpr double min_step = 1e-4;
    // Zero delays in a row before a run is taken for stuck.
    static constexpr int max_zero_delays = 64;
    // Steps of curves nested one in another on one thread (an action that fires a curve
    // that fires ...) before the next one is refused.
    static constexpr int max_nested_steps = 64;

    // Creates, starts and completes an instance: its number, or 0 when it is gone. A data
    // curve passes its map expression, evaluated again here.
    static exe_id_t make(corvala_core* core, Curve& curve, double date, double delay,
                         duration_type unit, const Expression* data);
    ~exec_curve() override;

    void callback(var_management* var) override;
    void callback_late(var_management* var) override;
    const char* kind_label() const override { return "exe_curve:"; }

    // The next sampling delay into `delay` given the time left to the next breakpoint;
    // false when the instance must not be rescheduled.
    bool compute_next_delay(double& delay, double remaining);

    double seconds_now() const override;
    double time_tolerance() const override { return min_step; }
    double reference_seconds() const override { return reference_seconds_; }
    double seconds_in_beats_from_now(double seconds) const override;

    const std::vector<curve_state>& states() const { return states_; }
    const std::vector<SeqContFunction>& sequences() const { return sequences_; }
    // Steps in progress on the calling thread.
    static int nested_steps();

private:
    exec_curve(corvala_core* core, Curve& curve, double date, double delay, duration_type unit);
    void start(const Expression* data);
    duration_type grain_unit() const;
    bool badly_formed();

    Curve* curve_;
    std::vector<SeqContFunction> sequences_;
    std::vector<curve_state> states_;
    double last_position_ = -1.0;
    double reference_seconds_ = 0.0;
    std::shared_ptr<NewInterpolatedMap> data_;
    bool assigning_ = false;
};
