/*
 * Drives the ARKStep integrator of SUNDIALS with right-hand sides and root functions that work on
 * std::vector<double>. The integrator's vector shares the storage of `state`, so an advance
 * updates that member directly, and static callbacks recover the object from the user-data
 * pointer. A system is built, optionally given root functions, then advanced to one target by
 * one_step_eval or over a sampling grid by eval, which leave results in the exchange and recording
 * members. The bit mask `mode` tells which sides exist; 0 marks a system out of use, which the
 * evaluation and restart methods refuse.
 */
#include "Exp/Ode/OdeSystem.h"

#include "Base/Error.h"
#include "Base/Log.h"
#include "Exp/Compilation/AccessInterface.h"
#include "Exp/Ode/LapackDense.h"

#include <arkode/arkode_arkstep.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Stands in for a tolerance passed as a negative number; an explicit 0 is kept.
constexpr double DEFAULT_TOLERANCE = 1e-4;
// Past this count a recording is not reserved up front: a wrong grain must not exhaust
// memory before the first step.
constexpr uint64_t MAX_PREALLOCATED_SAMPLES = 1000000;
constexpr int LAPACK_SIZE_THRESHOLD = 50000;

// Bit 0 stands for the explicit side and bit 1 for the implicit one, so both give 3 and neither
// gives 0. The `mode & 1` and `mode & 2` tests and the tables indexed by mode depend on these
// values.
odetype_t kind_of(rhs_t fE, rhs_t fI) {
    return (fE ? 1 : 0) + (fI ? 2 : 0);
}

// The integrator's status as an int without wrapping: a 64-bit status keeps its sign.
// Compiled code that reported a fault (an index outside its tabs) would report it again at
// every step: the integration stops at the first, as an unrecoverable failure.
bool faulted(long faults_before) {
    // Callers take the count just before running compiled code, so any change means that this very
    // call faulted.
    return compiled_code_faults() != faults_before;
}

// Where long has 64 bits, a plain cast would turn 4294967296 into 0, which the integrator reads as
// success; clamping returns the largest int, still positive.
int as_status(long r) {
    if (r > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (r < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(r);
}

// The integrator's own diagnostics go to the log, not to standard error: a failure
// reaches the console as this system's report, which names what the score can act on.
void integrator_message(int code, const char* module, const char* function, char* message, void*) {
    CORVALA_LOG(LogLevel::DEBUG) << "integrator " << (module ? module : "") << " "
                                 << (function ? function : "") << " (" << code
                                 << "): " << (message ? message : "");
}

} // namespace

std::string to_string_odetype(odetype_t t) {
    switch (t) {
    case 1:
        return "explicit";
    case 2:
        return "implicit";
    case 3:
        return "imex";
    default:
        return "bad ode type";
    }
}

// A negative `order` keeps the integrator's default. A positive `lapack` asks for LAPACK, 0
// declines it, and a negative value decides by size. `scratch` and `derivative` start as copies of
// y0 only to get the right length, since the callbacks copy state_bytes into or out of them.
ode_system::ode_system(const std::vector<double>& y0, double t0, double grain_,
                       const std::string& fE_name_, rhs_t fE_, const std::string& fI_name_,
                       rhs_t fI_, double reltol, double abstol, int order, int lapack,
                       const yy::location& location_)
    : grain(grain_), n(static_cast<int>(y0.size())),
      state_bytes(static_cast<int64_t>(y0.size()) * static_cast<int64_t>(sizeof(double))), fE(fE_),
      fI(fI_), fE_name(fE_name_), fI_name(fI_name_), location(location_), mode(kind_of(fE_, fI_)),
      reltol_(reltol < 0 ? DEFAULT_TOLERANCE : reltol),
      abstol_(abstol < 0 ? DEFAULT_TOLERANCE : abstol), implicit(fI_ != nullptr),
      lapack_(lapack > 0 || (lapack < 0 && n > LAPACK_SIZE_THRESHOLD)), state(y0), scratch(y0),
      derivative(y0), current_time(t0) {
    try {
        // One context per system: systems of different instances and solver threads then
        // share nothing inside the library.
        if (SUNContext_Create(nullptr, &context) < 0) context = nullptr;
        check_mem(context, "SUNContext_Create");
        // The vector wraps state.data() without owning it. From here on `state` must neither be
        // resized nor reallocated, or the integrator would write to freed memory.
        state_vector = N_VMake_Serial(n, state.data(), context);
        check_mem(state_vector, "N_VNew_Serial");
        if (mode == 0) throw OdeException("missing an evolution function");
        // A side that does not exist is passed as null, which is how ARKStep learns whether the
        // method is explicit, implicit or mixed.
        arkode_mem = ARKStepCreate(mode & 1 ? ark_fE : nullptr, mode & 2 ? ark_fI : nullptr, t0,
                                   state_vector, context);
        check_mem(arkode_mem, "ARKodeCreate");
        // The callbacks cast this pointer back to ode_system, so the object must stay at the same
        // address while the integrator lives.
        check_flag(ARKStepSetUserData(arkode_mem, this), "ARKodeSetUserData");
        check_flag(ARKStepSetErrHandlerFn(arkode_mem, integrator_message, nullptr),
                   "ARKodeSetErrHandlerFn");
        check_flag(ARKStepSStolerances(arkode_mem, reltol_, abstol_), "ARKodeSStolerances");
        if (order >= 0) {
            static const struct {
                int lo, hi;
                const char* text;
            } ranges[] = {{2, 8, "integration order for explicit methods are in [2..8]"},
                          {2, 5, "integration order for implicit methods are in [2..5]"},
                          {3, 5, "integration order for mixed methods are in [3..5]"}};
            // Mode 0 has already thrown above; this check protects the `mode - 1` index below.
            if (mode < 1 || mode > 3) {
                CORVALA_INTERNAL_ERROR();
                mode = 0;
                throw OdeException("Ode system: integration order (internal error)");
            }
            // Mode 3 picks the third row, so order 2 is refused for a mixed system although either
            // pure kind accepts it.
            const auto& r = ranges[mode - 1];
            if (order < r.lo || order > r.hi) {
                mode = 0;
                throw OdeException(r.text);
            }
            check_flag(ARKStepSetOrder(arkode_mem, order), "ARKodeSetOrder");
        }
        // The implicit stages are solved by Newton iterations, which need a matrix and a linear
        // solver; a purely explicit system allocates neither.
        if (implicit) {
            matrix = SUNDenseMatrix(n, n, context);
            check_mem(matrix, "SUNDenseMatrix");
            linear_solver = lapack_ ? ode_lapack::SUNLapackDense(state_vector, matrix, context)
                                    : SUNLinSol_Dense(state_vector, matrix, context);
            check_mem(linear_solver, "SUNDenseLinearSolver");
            check_flag(ARKStepSetLinearSolver(arkode_mem, linear_solver, matrix),
                       "ARKDlsSetLinearSolver");
        }
    } catch (...) {
        // The destructor does not run when a constructor throws, so whatever was already created
        // is freed here before the exception goes on.
        release();
        throw;
    }
}

ode_system::~ode_system() {
    release();
}

// The integrator goes first because it refers to the vector, solver and matrix, and the context
// goes last because all of them were created in it. Each field may be null, which covers a
// construction that stopped halfway, and is null afterwards, so a second call does nothing.
void ode_system::release() {
    if (arkode_mem) ARKStepFree(&arkode_mem);
    arkode_mem = nullptr;
    if (state_vector) N_VDestroy(state_vector);
    state_vector = nullptr;
    if (linear_solver) SUNLinSolFree(linear_solver);
    linear_solver = nullptr;
    if (matrix) SUNMatDestroy(matrix);
    matrix = nullptr;
    if (context) SUNContext_Free(&context);
    context = nullptr;
}

// Clears `mode` before throwing, so a caller that catches the exception and keeps the object gets
// refusals from the methods that test it.
void ode_system::check_mem(const void* pointer, const char* name) const {
    if (pointer) return;
    mode = 0;
    throw OdeException(std::string("Sundials: memory allocation failed: ") + name);
}

// Only negative codes are errors in SUNDIALS; zero and positive values, which include warnings,
// pass. An error puts the system out of use, as in check_mem.
void ode_system::check_flag(long flag, const char* name) const {
    if (flag >= 0) return;
    mode = 0;
    throw OdeException(std::string("Sundials error: ") + name + ": code " + std::to_string(flag));
}

// Score functions take a std::vector, while the integrator passes raw storage that is often one of
// its own temporaries. When it passes `state` itself no copy is made; otherwise the values go to
// `scratch`, and the result holds only until the next call overwrites it.
const std::vector<double>* ode_system::input_of(N_Vector y) {
    const double* data = N_VGetArrayPointer(y);
    if (data == state.data()) return &state;
    std::memcpy(scratch.data(), data, static_cast<size_t>(state_bytes));
    return &scratch;
}

// The function writes into `derivative`, which is then copied to the integrator's vector. A return
// of 0 is success, a positive one lets the integrator retry with a smaller step, and a negative
// one stops it; a fault is forced to -1 whatever the function returned.
int ode_system::ark_fE(double t, N_Vector y, N_Vector ydot, void* data) {
    auto* s = static_cast<ode_system*>(data);
    const long faults = compiled_code_faults();
    const long r = s->fE(t, s->input_of(y), &s->derivative);
    std::memcpy(N_VGetArrayPointer(ydot), s->derivative.data(),
                static_cast<size_t>(s->state_bytes));
    return faulted(faults) ? -1 : as_status(r);
}

// Uses the same `scratch` and `derivative` buffers as ark_fE. That works because each callback
// copies its result out before it returns.
int ode_system::ark_fI(double t, N_Vector y, N_Vector ydot, void* data) {
    auto* s = static_cast<ode_system*>(data);
    const long faults = compiled_code_faults();
    const long r = s->fI(t, s->input_of(y), &s->derivative);
    std::memcpy(N_VGetArrayPointer(ydot), s->derivative.data(),
                static_cast<size_t>(s->state_bytes));
    return faulted(faults) ? -1 : as_status(r);
}

// Fills one value per function, in the order of `root_functions`; the root flags reported later
// use the same indices.
int ode_system::ark_rfn(double t, N_Vector y, double* gout, void* data) {
    auto* s = static_cast<ode_system*>(data);
    const std::vector<double>* in = s->input_of(y);
    const long faults = compiled_code_faults();
    for (size_t i = 0; i < s->root_functions.size(); ++i)
        gout[i] = s->root_functions[i](t, in);
    return faulted(faults) ? -1 : 0;
}

// Replaces the side that a restart of a mixed system leaves out.
long ode_system::zero(double, const std::vector<double>*, std::vector<double>* ydot) {
    std::fill(ydot->begin(), ydot->end(), 0.0);
    return 0;
}

bool ode_system::solves_with_lapack() const {
    return linear_solver && SUNLinSolGetID(linear_solver) == SUNLINEARSOLVER_LAPACKDENSE;
}

// With an empty list this passes a count of 0 and no callback, which switches root finding off.
// `root_counter_started` stays set once functions have been registered, even if they are cleared
// later.
long ode_system::root_init() {
    if (!root_functions.empty()) root_counter_started = true;
    return ARKStepRootInit(arkode_mem, static_cast<int>(root_functions.size()),
                           root_functions.empty() ? nullptr : ark_rfn);
}

void ode_system::add_rootfinding(const std::vector<rootfind_t>& functions,
                                 const std::vector<int>& directions) {
    // An empty direction list is accepted; any other length mismatch refuses the whole call before
    // anything is added.
    if (!directions.empty() && directions.size() != functions.size()) {
        CORVALA_ERROR("Ode system: number of zcrossing functions and number of zcrossing "
                      "directions differs (%lu and %lu)",
                      static_cast<unsigned long>(functions.size()),
                      static_cast<unsigned long>(directions.size()));
        return;
    }
    if (functions.empty() || mode == 0) return;
    root_functions.insert(root_functions.end(), functions.begin(), functions.end());
    exchange_root_flags.resize(root_functions.size(), false);
    // The integrator is given the total count, not an increment, so the functions added earlier
    // are registered again with the new ones.
    check_flag(root_init(), "ARKodeRootInit");
    if (!directions.empty()) {
        root_directions.insert(root_directions.end(), directions.begin(), directions.end());
        // The integrator wants one direction per function: earlier functions added without
        // one watch both ways.
        root_directions.resize(root_functions.size(), 0);
        check_flag(ARKStepSetRootDirection(arkode_mem, root_directions.data()),
                   "ARKodeSetRootDirection");
    }
}

// Forgets the functions and directions for good, unlike stop_rootfinding, which only withdraws
// them from the integrator.
void ode_system::clear_rootfinding() {
    if (root_functions.empty() || mode == 0) return;
    root_functions.clear();
    root_directions.clear();
    exchange_root_flags.clear();
    check_flag(ARKStepRootInit(arkode_mem, 0, nullptr), "ARKodeRootInit");
}

// Both lists are kept, so that start_rootfinding can register them again.
void ode_system::stop_rootfinding() {
    if (root_functions.empty() || mode == 0) return;
    check_flag(ARKStepRootInit(arkode_mem, 0, nullptr), "ARKodeRootInit");
}

void ode_system::start_rootfinding() {
    if (root_functions.empty() || mode == 0) return;
    check_flag(root_init(), "ARKodeRootInit");
    // root_init passes only the functions, so the directions have to be handed over separately.
    if (!root_directions.empty())
        check_flag(ARKStepSetRootDirection(arkode_mem, root_directions.data()),
                   "ARKodeSetRootDirection");
}

// Restarts from y0 at t0 without rebuilding the integrator. Passing neither function keeps the
// present ones; passing some must match the kind of the system, except that a mixed system accepts
// one side alone.
bool ode_system::reInit(const std::vector<double>& y0, double t0, bool clear_roots, rhs_t fE_,
                        rhs_t fI_) {
    if (mode == 0) return false;
    if (fE_ || fI_) {
        const odetype_t kind = kind_of(fE_, fI_);
        if (kind == mode) {
            fE = fE_;
            fI = fI_;
        } else if (mode == 3) {
            // A mixed system stays mixed: the missing side contributes nothing, and a later
            // restart with both sides is still accepted.
            fE = fE_ ? fE_ : zero;
            fI = fI_ ? fI_ : zero;
        } else {
            CORVALA_ERROR("Ode system: new system in reInit must have a compatible type (was %s, "
                          "got %s)",
                          to_string_odetype(mode).c_str(), to_string_odetype(kind).c_str());
            // An incompatible kind puts the system out of use, whereas the size mismatch below
            // leaves `mode` as it is.
            mode = 0;
            return false;
        }
    }
    if (y0.size() != static_cast<size_t>(n)) {
        CORVALA_ERROR("Ode system: new system in reInit must have the same size as the initial one "
                      "(got %lu expect %i)",
                      static_cast<unsigned long>(y0.size()), n);
        return false;
    }
    current_time = t0;
    // Copies into the existing storage because state_vector points at it.
    std::copy(y0.begin(), y0.end(), state.begin());
    if (clear_roots) clear_rootfinding();
    // The callbacks follow `mode`, so a mixed system still registers both sides when one of them
    // is `zero`.
    check_flag(ARKStepReInit(arkode_mem, mode & 1 ? ark_fE : nullptr, mode & 2 ? ark_fI : nullptr,
                             current_time, state_vector),
               "ARKodeReInit");
    return true;
}

// Advances to `tout`, or to the first root met before it, and sets `t` to the date reached. When
// the integration fails, `root_found` and the exchange members keep their earlier contents.
bool ode_system::one_step_eval(double tout, bool& root_found, double& t) {
    if (mode == 0) return false;
    // In ARK_NORMAL mode the integrator chooses its own internal steps and interpolates the
    // solution at `tout`.
    const int r = ARKStepEvolve(arkode_mem, tout, state_vector, &t, ARK_NORMAL);
    if (r < 0) {
        CORVALA_ERROR("ode: error in integration (akode)");
        return false;
    }
    current_time = tout;
    if (r == ARK_ROOT_RETURN) {
        std::vector<int> info(root_functions.size());
        check_flag(ARKStepGetRootInfo(arkode_mem, info.data()), "ARKodeGetRootInfo");
        exchange_time = t;
        exchange_state = state;
        exchange_root_flags.assign(info.size(), false);
        // The integrator reports 1 or -1 according to the direction of the crossing; only the fact
        // that a function crossed is kept.
        for (size_t i = 0; i < info.size(); ++i)
            exchange_root_flags[i] = info[i] != 0;
        root_found = true;
        return true;
    }
    exchange_time = tout;
    exchange_state = state;
    // The exchange flags are not reset on this path, so they mean something only when `root_found`
    // is true.
    root_found = false;
    return true;
}

void ode_system::set_one_step_exchange_buffer() {
    exchange_state.assign(static_cast<size_t>(n), 0.0);
    exchange_root_flags.assign(root_functions.size(), false);
}

// Drops the results of the previous run. The date stays infinite until a sample is stored, and
// RECORD_END needs no room in the lists. The reservation covers the outer vectors only; each
// recorded state allocates its own copy.
void ode_system::reset_exchange_buffer(uint64_t count, RecordMode record) {
    exchange_time = std::numeric_limits<double>::infinity();
    set_one_step_exchange_buffer();
    recorded_times.clear();
    recorded_states.clear();
    root_indices.clear();
    root_flags_list.clear();
    if (record == RECORD_END) return;
    if (count <= MAX_PREALLOCATED_SAMPLES) {
        recorded_times.reserve(count);
        recorded_states.reserve(count);
    } else {
        CORVALA_WARNING("ode system: cowardly refuse to preallocate room for %lu solver iterations",
                        static_cast<unsigned long>(count));
    }
}

// Dates and states are pushed together, so the same index in both lists describes one sample.
void ode_system::record_sol(double t) {
    exchange_time = t;
    recorded_times.push_back(t);
    recorded_states.push_back(state);
}

// With RECORD_END only the latest root is kept, in the exchange members. Otherwise the root
// becomes an ordinary sample, and root_indices and root_flags_list grow in step to tell which
// samples are roots and which functions crossed.
void ode_system::record_root(double t, const int* information, RecordMode record) {
    std::vector<bool> flags(root_functions.size());
    for (size_t i = 0; i < flags.size(); ++i)
        flags[i] = information[i] != 0;
    if (record == RECORD_END) {
        exchange_time = t;
        exchange_state = state;
        exchange_root_flags = flags;
        return;
    }
    // The index is taken before the push: after three samples the root is stored at, and indexed
    // as, 3.
    root_indices.push_back(static_cast<int>(recorded_times.size()));
    recorded_times.push_back(t);
    recorded_states.push_back(state);
    root_flags_list.push_back(std::move(flags));
}

// Advances from current_time towards `tn` in steps of `grain_`, keeping every sample or only the
// last one according to `record`. A `tn` that is not beyond the start runs no step and still
// returns true.
bool ode_system::eval(double tn, double grain_, RecordMode record) {
    if (mode == 0) return false;
    // NaN is refused with the non-positive steps: it would never advance the grid.
    if (!(grain_ > 0)) {
        CORVALA_ERROR("ode system: sampling step cannot be negative");
        return false;
    }
    // A step lost in the rounding of the dates would leave the grid where it is and the
    // loop below would never end.
    const double span = std::fabs(tn) + std::fabs(current_time);
    // At a span of 1e16, for instance, a double cannot hold the addition of 1. Summing both
    // magnitudes gives a bound for every date between them.
    if (span + grain_ == span) {
        CORVALA_ERROR("ode system: sampling step %g vanishes at date %g", grain_, span);
        return false;
    }
    end_time = tn;
    grain = grain_;
    if (record == RECORD_ALL) {
        // From 0 to 1 with a grain of 0.25 this expects 6 entries for 4 grid samples; the spare
        // ones take rounding and a few roots. It is only a reservation, so running past it is
        // harmless.
        const double expected = (tn - current_time) / grain_ + 2;
        // The negated test also catches NaN. The upper bound lies just below 2^64, past which the
        // conversion would be undefined; the maximum then exceeds the reservation limit, so
        // nothing is reserved.
        const uint64_t count = !(expected > 0)      ? 0
                               : expected >= 1.8e19 ? std::numeric_limits<uint64_t>::max()
                                                    : static_cast<uint64_t>(expected);
        reset_exchange_buffer(count, RECORD_ALL);
    } else {
        reset_exchange_buffer(1, RECORD_END);
    }
    check_flag(root_init(), "ARKodeRootInit");
    double t = current_time;
    double next = current_time + grain_;
    // The tolerance keeps rounding in the accumulated dates from causing one more tiny step at the
    // end.
    while (tn - t > abstol_) {
        const int r = ARKStepEvolve(arkode_mem, next, state_vector, &t, ARK_NORMAL);
        if (r < 0) {
            CORVALA_ERROR("ode: error in integration (akode)");
            return false;
        }
        if (r == ARK_ROOT_RETURN) {
            std::vector<int> info(root_functions.size());
            check_flag(ARKStepGetRootInfo(arkode_mem, info.data()), "ARKodeGetRootInfo");
            record_root(t, info.data(), record);
        } else if (record == RECORD_ALL) {
            record_sol(t);
        }
        next += grain_;
        // The last step is shortened to land on `tn`. From 0 to 1 with a grain of 0.4, `next` goes
        // 0.4, 0.8, then 1.2, which becomes 1; the exchange members first hold the sample at 0.8,
        // then the final one at 1.
        if (next > tn) {
            exchange_time = t;
            exchange_state = state;
            next = tn;
        }
    }
    return true;
}

// Queries the integrator's counters, so a system out of use prints one line and stops. A query
// that fails throws through check_flag.
std::ostream& ode_system::print_stat(std::ostream& os) {
    if (mode == 0) return os << "\nSolver in error (bad arguments)\n";
    long steps = 0, attempts = 0, nfe = 0, nfi = 0, fails = 0;
    os << "\nSolver Statistics: solve (" << fE_name << "', " << fI_name << ") on [" << current_time
       << ", " << end_time << "]\n";
    check_flag(ARKStepGetNumSteps(arkode_mem, &steps), "ARKodeGetNumSteps");
    check_flag(ARKStepGetNumStepAttempts(arkode_mem, &attempts), "ARKodeGetNumStepAttempts");
    check_flag(ARKStepGetNumRhsEvals(arkode_mem, &nfe, &nfi), "ARKodeGetNumRhsEvals");
    check_flag(ARKStepGetNumErrTestFails(arkode_mem, &fails), "ARKodeGetNumErrTestFails");
    // The empty first entry lets `mode`, which is 1 to 3 here, serve directly as the index.
    static const char* kinds[] = {"", "   Explicit method (fE)\n", "   Implicit method (fI)\n",
                                  "   Mixed method (fE + fI)\n"};
    os << kinds[mode];
    // Named after the solver the integrator really calls, not after the request.
    if (mode != 1) os << (solves_with_lapack() ? "   Lapack solver\n" : "   Builtin solver\n");
    ARKodeButcherTable bi = nullptr, be = nullptr;
    check_flag(ARKStepGetCurrentButcherTables(arkode_mem, &bi, &be),
               "ARKodeGetCurrentButcherTables");
    // A part the system does not have has no table: its line is left out.
    if (be)
        os << "   Integration Explicit method order " << be->q << " embeding order " << be->p
           << " stage " << be->stages << "\n";
    if (bi)
        os << "   Integration Implicit method order " << bi->q << " embeding order " << bi->p
           << " stage " << bi->stages << "\n";
    os << "   Absolute tolerance " << abstol_ << "\n";
    // The default of 1e-4 is printed with 0.01%.
    os << "   Relative tolerance " << reltol_ << " (" << reltol_ * 100 << "%)\n";
    os << "   Internal solver steps = " << steps << " (attempted = " << attempts << ")\n";
    os << "   Total RHS evals:  Fe = " << nfe << ",  Fi = " << nfi << "\n";
    os << "   Total number of error test failures = " << fails << "\n";
    long ngevals = 0;
    // The integrator sets its count only when root finding was switched on with functions;
    // before that it holds whatever its memory held.
    if (root_counter_started)
        check_flag(ARKStepGetNumGEvals(arkode_mem, &ngevals), "ARKodeGetNumGEvals");
    if (ngevals > 0) os << "   Total number of root function's call = " << ngevals << "\n";
    // These counters belong to the Newton and linear solvers, which the constructor sets up only
    // for a system with an implicit side.
    if (implicit) {
        long setups = 0, lin_rhs = 0, newton = 0, conv_fails = 0;
        check_flag(ARKStepGetNumLinSolvSetups(arkode_mem, &setups), "ARKodeGetNumLinSolvSetups");
        check_flag(ARKStepGetNumLinRhsEvals(arkode_mem, &lin_rhs), "ARKStepGetNumLinRhsEvals");
        check_flag(ARKStepGetNumNonlinSolvIters(arkode_mem, &newton),
                   "ARKodeGetNumNonlinSolvIters");
        check_flag(ARKStepGetNumNonlinSolvConvFails(arkode_mem, &conv_fails),
                   "ARKodeGetNumNonlinSolvConvFails");
        os << "   Total linear solver setups = " << setups << "\n"
           << "   Total RHS evals for setting up the linear system = " << lin_rhs << "\n"
           << "   Total number of Newton iterations = " << newton << "\n"
           << "   Total number of linear solver convergence failures = " << conv_fails << "\n\n";
    }
    return os << std::endl;
}
