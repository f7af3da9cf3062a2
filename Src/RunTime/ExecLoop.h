// The running instance of a loop: each iteration fires the body group as a child
// instance, then waits one period (a number, or a tab of numbers taken cyclically).
// Runaway loops are stopped: 10000 zero-period iterations in one wake-up, 50 iterations
// of a period not above 0 in one late wake-up. A wake-up later than its written date (a
// stalled scheduler) fires late and the loop keeps its written dates: the iterations
// missed meanwhile fire at once, late, and the next one waits for its own date.
#pragma once

#include "RunTime/exec.h"

#include <cstdint>
#include <vector>

class Lfwd;

class exec_loop final : public CorvTimer {
public:
    static constexpr std::uint64_t max_zero_period_iterations = 10000;
    static constexpr int max_late_iterations = 50;

    // Creates, starts and completes an instance: its number, or 0 when it is gone.
    static exe_id_t make(corvala_core* core, Lfwd& loop, double date, double delay,
                         duration_type unit);

    void callback(var_management* var) override;
    void callback_late(var_management* var) override;
    void cancel_action(const std::string& name, const yy::location& loc) override;
    const char* kind_label() const override { return "exe_loop:"; }

    std::uint64_t iterations() const { return iteration_; }

private:
    exec_loop(corvala_core* core, Lfwd& loop, double date, double delay, duration_type unit);
    void start();
    // The next period: false when the loop must not be rescheduled.
    bool compute_next_delay(double& out);
    void kill_previous_iteration();
    void fire_iteration();

    Lfwd* loop_;
    std::vector<bool> fire_mask_;
    std::uint64_t iteration_ = 0;
    double period_ = 0.0; // the last period waited, in its own unit
};
