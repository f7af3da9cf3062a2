// The running instance of a loop: each iteration fires the body group as a child
// instance, then waits one period (a number, or a tab of numbers taken cyclically). A body
// whose actions all fire at once and read nothing of the instance they run in (messages
// and assignments of plain expressions, no "@local" variable, no synchronisation of its
// own) is fired in place, in the loop's own step, when the iteration is on time: an
// instance made and ended in the same step would change nothing anyone sees but cost
// more than the body itself.
// Runaway loops are stopped: 10000 zero-period iterations in one wake-up, 50 iterations
// of a period not above 0 in one late wake-up. A wake-up later than its written date (a
// stalled scheduler) fires late and the loop keeps its written dates: the iterations
// missed meanwhile fire at once, late, and the next one waits for its own date.
#pragma once

#include "RunTime/Execution/exec.h"

#include <cstdint>
#include <vector>

class Action;
class AtomicSequence;
class Lfwd;

// Takes the numbers an instance would have taken, for a step that fires in place what an
// instance of its own would have fired: every later instance is numbered, and ordered
// among equal dates, as it would have been.
void pass_over_instance_numbers();

class exec_loop final : public CorvTimer {
public:
    static constexpr std::uint64_t max_zero_period_iterations = 10000;
    static constexpr int max_late_iterations = 50;

    // Creates, starts and completes an instance: its number, or 0 when it is gone.
    static exe_id_t make(corvala_core* core, Lfwd& loop, double date, double delay,
                         duration_type unit);

    void callback(var_management* var) override;
    void callback_held(var_management* var) override;
    void callback_late(var_management* var) override;
    void cancel_action(const std::string& name, const yy::location& loc) override;
    const char* kind_label() const override { return "exe_loop:"; }
    // The body a step fires in place, without an instance of the body's own: reports name
    // it before the loop's action, as they would name that instance.
    const Action* body_in_step() const { return body_in_step_; }

    std::uint64_t iterations() const { return iteration_; }
    ~exec_loop() override;

    // Off, every iteration makes its body's instance: the two roads compared, by the tests
    // and the benchmarks. Read when a loop starts.
    static void set_bodies_in_place(bool on);
    // The iterations of the loops ended so far that fired their body in place.
    static std::uint64_t iterations_in_place();

private:
    exec_loop(corvala_core* core, Lfwd& loop, double date, double delay, duration_type unit);
    void start();
    // One step on time; the caller holds the instance.
    void step();
    // The next period: false when the loop must not be rescheduled.
    bool compute_next_delay(double& out);
    bool next_delay_of(double period, duration_type unit, double& out);
    void kill_previous_iteration();
    void fire_iteration();
    // What only the iteration tells: on time, and a message reaches a plain receiver.
    bool body_in_place_now() const;
    void fire_body_in_place();

    Lfwd* loop_;
    std::vector<bool> fire_mask_;
    std::uint64_t iteration_ = 0;
    double period_ = 0.0; // the last period waited, in its own unit
    bool body_in_place_ = false;
    // The body sends messages, whose receivers may be callbacks by the time it fires.
    bool body_sends_ = false;
    std::uint64_t in_place_ = 0;
    const Action* body_in_step_ = nullptr;
    // The body's one child when it is a sequence (the usual packed body), fired under the
    // step's own hold of this instance.
    AtomicSequence* sole_sequence_ = nullptr;
};
