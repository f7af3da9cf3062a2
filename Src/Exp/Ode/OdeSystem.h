// One system of ordinary differential equations y' = fE(t, y) + fI(t, y) integrated step
// by step by ARKODE's ARKStep: fE is the explicit (non-stiff) part, fI the implicit (stiff)
// part. The ODE functions of the language and the ODE curves build one per integration.
//
// Entry: `ode_system`. May include: Base, Platform, Dsp and the model (Exp, Tree). Design:
// docs/design/curves.md.
#pragma once

#include "Base/ARoot.h"
#include "Base/location.h"

#include <cstdint>
#include <exception>
#include <ostream>
#include <string>
#include <vector>

// The integrator's handles, kept opaque so that users of this header need no SUNDIALS
// header.
struct _generic_N_Vector;
struct _generic_SUNMatrix;
struct _generic_SUNLinearSolver;
struct _SUNContext;

// The derivative at (t, y) written into ydot; 0 for success, positive for a recoverable
// failure, negative for an unrecoverable one (the integrator's convention).
using rhs_t = long (*)(double t, const std::vector<double>* y, std::vector<double>* ydot);
// A zero-crossing function: the integrator stops where its value changes sign.
using rootfind_t = double (*)(double t, const std::vector<double>* y);

// 0 no usable system, 1 explicit, 2 implicit, 3 mixed (IMEX).
using odetype_t = int;
std::string to_string_odetype(odetype_t t);

// 0: only the state at the end is kept (exchange buffer); 1: every sample and root event.
enum RecordMode : int { RECORD_END = 0, RECORD_ALL = 1 };

class OdeException : public std::exception {
public:
    explicit OdeException(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

class ode_system : public ARoot {
public:
    // Throws OdeException on any failure, after releasing what it had made. A negative
    // tolerance becomes 1e-4; a negative order keeps the integrator's default; lapack < 0
    // lets the size decide (above 50000 equations).
    ode_system(const std::vector<double>& y0, double t0, double grain, const std::string& fE_name,
               rhs_t fE, const std::string& fI_name, rhs_t fI, double reltol, double abstol,
               int order, int lapack, const yy::location& location);
    ~ode_system() override;
    ode_system(const ode_system&) = delete;
    ode_system& operator=(const ode_system&) = delete;

    void add_rootfinding(const std::vector<rootfind_t>& functions,
                         const std::vector<int>& directions);
    void clear_rootfinding();
    void stop_rootfinding();
    void start_rootfinding();

    bool reInit(const std::vector<double>& y0, double t0, bool clear_roots, rhs_t fE, rhs_t fI);
    bool one_step_eval(double tout, bool& root_found, double& t);
    void set_one_step_exchange_buffer();
    bool eval(double tn, double grain, RecordMode mode);
    void reset_exchange_buffer(uint64_t count, RecordMode mode);
    void record_sol(double t);
    void record_root(double t, const int* information, RecordMode mode);
    std::ostream& print_stat(std::ostream& os);

    static int ark_fE(double t, _generic_N_Vector* y, _generic_N_Vector* ydot, void* data);
    static int ark_fI(double t, _generic_N_Vector* y, _generic_N_Vector* ydot, void* data);
    static int ark_rfn(double t, _generic_N_Vector* y, double* gout, void* data);
    static long zero(double t, const std::vector<double>* y, std::vector<double>* ydot);

    void check_mem(const void* pointer, const char* name) const;
    void check_flag(long flag, const char* name) const;

    odetype_t type() const { return mode; }
    int size() const { return n; }
    double reltol() const { return reltol_; }
    double abstol() const { return abstol_; }
    // The solver asked for, and the one the implicit part is really solved with.
    bool uses_lapack() const { return lapack_; }
    bool solves_with_lapack() const;
    bool has_linear_solver() const { return linear_solver != nullptr; }
    double current() const { return current_time; }

    double grain;
    double exchange_time = 0.0;
    std::vector<double> exchange_state;
    std::vector<bool> exchange_root_flags;
    std::vector<double> recorded_times;
    std::vector<std::vector<double>> recorded_states;
    std::vector<int> root_indices;
    std::vector<std::vector<bool>> root_flags_list;

private:
    int n;
    int64_t state_bytes;
    rhs_t fE;
    rhs_t fI;
    std::string fE_name;
    std::string fI_name;
    std::vector<rootfind_t> root_functions;
    std::vector<int> root_directions;
    yy::location location;
    // Mutable: a failed check disables the system from a const query.
    mutable odetype_t mode;
    double reltol_;
    double abstol_;
    bool implicit;
    bool lapack_;
    _SUNContext* context = nullptr;
    void* arkode_mem = nullptr;
    _generic_N_Vector* state_vector = nullptr;
    _generic_SUNMatrix* matrix = nullptr;
    _generic_SUNLinearSolver* linear_solver = nullptr;
    std::vector<double> state;
    std::vector<double> scratch;
    std::vector<double> derivative;
    double current_time;
    double end_time = 0.0;
    bool root_counter_started = false;

    void release();
    const std::vector<double>* input_of(_generic_N_Vector* y);
    long root_init();
};
