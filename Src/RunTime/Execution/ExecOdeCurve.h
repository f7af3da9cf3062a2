// The running instance of an ODE curve: at each step it publishes the state to the curve's
// variable, fires the curve's action (or the actions and resets of the zero crossings
// met), integrates up to the next output point and waits until the time reached.
#pragma once

#include "Exp/Ode/OdeSystem.h"
#include "RunTime/Execution/OdeSolving.h"
#include "RunTime/Execution/exec.h"

#include <cstdint>
#include <memory>
#include <vector>

class OdeCurve;
class OdeCurveModel;

class exec_ode final : public CorvTimer {
public:
    static constexpr double min_step = 1e-4;
    // Integrations in one step before the curve gives up.
    static constexpr int max_passes = 10000;

    // Creates, starts and completes an instance: its number, or 0 when it is gone (a
    // curve fired late, or one that cannot start, runs nothing).
    static exe_id_t make(corvala_core* core, OdeCurve& curve, double date, double delay,
                         duration_type unit);
    ~exec_ode() override;

    void callback(var_management* var) override;
    // A late ODE curve has lost its initial condition: it integrates nothing.
    void callback_late(var_management*) override {}
    const char* kind_label() const override { return "exe_curve:"; }

    const std::vector<double>& state() const { return y_; }
    double expected_wakeup() const { return wakeup_; }
    const ode_system* system() const { return system_.get(); }
    bool asynchronous() const { return solver_ != nullptr; }

private:
    exec_ode(corvala_core* core, OdeCurve& curve, double date, double delay, duration_type unit);
    void start(double delay);
    bool start_new_ode_system();
    bool set_y0(const Value& v);
    double current_time();
    double grain_value();
    void update_y();
    void do_zevent_sync(double t, std::size_t i);
    // Sends the sample due and integrates to the next: true when that one is due already.
    bool end_of_window();
    bool step_once();

    OdeCurve* curve_;
    OdeCurveModel* model_;
    std::unique_ptr<ode_system> system_;
    // Asynchronous curves only; declared after the integrator, so that its thread is
    // stopped and joined before the integrator goes.
    std::unique_ptr<exec_ode_async> solver_;
    double t0_ = 0.0;
    std::uint64_t steps_ = 0;
    int last_step_kind_ = 0; // 1: the last integration stopped on a zero crossing
    double wakeup_ = 0.0;
    std::vector<double> y_;
    std::vector<double> new_y_;
    std::vector<bool> roots_;
    // The out-of-sync warning is throttled per curve.
    long out_of_sync_count_ = 0;
    double last_out_of_sync_ = 0.0;
};
