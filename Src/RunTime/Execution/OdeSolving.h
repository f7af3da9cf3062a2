// Asynchronous solving of an ODE curve: a solver thread integrates ahead of the
// performance by a fixed number of output points and hands each result to the running
// curve through a bounded queue; the curve asks for one more point with each result it
// takes.
//
// The integrator belongs to the solver thread while it runs: the scheduler's side only
// reads answers. Output points are counted by the solver alone, so no count is shared
// between the two threads. A failure or a stop leaves the end answer in the queue, so a
// step waiting for a result under the environment lock always wakes, and ends its curve
// there.
#pragma once

#include "Dsp/ActivityQueue.h"

#include <cstdint>
#include <pthread.h>
#include <vector>

class OdeCurveModel;
class corvala_core;
class ode_system;

struct OdeAnswer {
    double time = -1.0;
    std::vector<bool> roots;
    std::vector<double> state;
    bool on_root = false;
    bool operator==(const OdeAnswer&) const = default;
    void dispose() { *this = OdeAnswer(); }
};

class exec_ode_async {
public:
    static constexpr std::size_t queue_size = 32;

    // Starts the thread, which first computes `anticipation` points after t0.
    exec_ode_async(corvala_core* core, ode_system& system, const OdeCurveModel& model, double t0,
                   int anticipation);
    ~exec_ode_async();
    exec_ode_async(const exec_ode_async&) = delete;
    exec_ode_async& operator=(const exec_ode_async&) = delete;

    // The oldest answer (waiting for it), then one more point asked for; false once the
    // solver has stopped, for good.
    bool take(OdeAnswer& out);
    // Whether the thread was started. A solver that has already met a failure still
    // answers: what it computed before, then the end, so only `take` tells the curve
    // when to end, at the step where a curve that integrates itself would.
    bool started() const { return started_; }

private:
    void solver_run();
    void apply_clauses(double t);
    void stop();

    corvala_core* core_;
    ode_system& system_;
    const OdeCurveModel& model_;
    const double t0_;
    std::uint64_t points_ = 1;
    std::vector<double> new_state_;
    ActivityQueue<long, queue_size> tokens_;
    ActivityQueue<OdeAnswer, queue_size> answers_;
    pthread_t thread_{};
    bool started_ = false;
};
