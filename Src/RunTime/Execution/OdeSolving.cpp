#include "RunTime/Execution/OdeSolving.h"

#include "Base/Error.h"
#include "Base/ThreadStart.h"
#include "Exp/Ode/OdeSystem.h"
#include "RunTime/Core/CorvalaCore.h"
#include "Tree/Curves/OdeCurveModel.h"

namespace {

constexpr std::size_t solver_stack = std::size_t(16) << 20;

} // namespace

exec_ode_async::exec_ode_async(corvala_core* core, ode_system& system, const OdeCurveModel& model,
                               double t0, int anticipation)
    : core_(core), system_(system), model_(model), t0_(t0), tokens_(-1, 1, nullptr),
      answers_(OdeAnswer(), 1, [](OdeAnswer& a) { a.dispose(); }) {
    tokens_.push(anticipation);
    started_ = start_joinable_thread(thread_, "ode solver", solver_stack, [this] { solver_run(); });
    if (!started_) stop();
}

exec_ode_async::~exec_ode_async() {
    stop();
    if (started_) pthread_join(thread_, nullptr);
}

void exec_ode_async::stop() {
    tokens_.stop();
    answers_.stop();
}

bool exec_ode_async::take(OdeAnswer& out) {
    if (answers_.must_stop()) return false;
    out = answers_.pop();
    if (answers_.is_end_marker(out)) return false;
    tokens_.push(1);
    return true;
}

// Clauses that change the state or the equation are applied here, where the integrator
// runs; those that fire actions are left to the scheduler's side.
void exec_ode_async::apply_clauses(double t) {
    const std::vector<bool> roots = system_.exchange_root_flags;
    for (std::size_t i = 0; i < roots.size() && i < model_.events.size(); ++i) {
        if (!roots[i]) continue;
        const auto kind = model_.events[i].what;
        const auto rhs = i < model_.equation_changes_compiled.size()
                             ? model_.equation_changes_compiled[i]
                             : std::pair<rhs_t, rhs_t>{nullptr, nullptr};
        if (kind == ode_event_t::RESET || kind == ode_event_t::RESET_AND_EQUATION) {
            const rhs_t reset =
                i < model_.reset_compiled.size() ? model_.reset_compiled[i] : nullptr;
            new_state_ = system_.exchange_state;
            if (reset && reset(t, &system_.exchange_state, &new_state_) == 0)
                system_.reInit(new_state_, t, false, rhs.first, rhs.second);
        } else if (kind == ode_event_t::EQUATION) {
            system_.reInit(system_.exchange_state, t, false, rhs.first, rhs.second);
        }
    }
}

void exec_ode_async::solver_run() {
    // The integrator's reports count for the object that runs the curve.
    ReportContextGuard as_object(core_);
    for (;;) {
        const long b = tokens_.pop();
        if (tokens_.must_stop(b)) return;
        for (long i = 0; i < b; ++i) {
            const double target = static_cast<double>(points_) * system_.grain + t0_;
            bool on_root = false;
            double reached = target;
            if (!system_.one_step_eval(target, on_root, reached)) {
                // The answers given before the failure still reach the curve; it ends at
                // the step that met the failure, as it does when it integrates itself.
                tokens_.stop();
                answers_.finish();
                return;
            }
            if (on_root) apply_clauses(reached);
            OdeAnswer answer;
            answer.time = reached;
            answer.roots = system_.exchange_root_flags;
            answer.state = system_.exchange_state;
            answer.on_root = on_root;
            answers_.push(answer);
            // A crossing is followed by another attempt at the same output point.
            if (!on_root) ++points_;
            if (tokens_.must_stop() || answers_.must_stop()) return;
        }
    }
}
