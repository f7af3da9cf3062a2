// What an ODE curve holds besides its action: the state and time variables, the chosen
// right-hand sides, the integrator's parameters, the zero-crossing events and, once the
// score's functions are compiled, their native entries. The checks refuse a curve (it
// then starts no integration) with a report; loading goes on.
#pragma once

#include "Exp/Ode/OdeSystem.h"
#include "Exp/Values/Values.h"
#include "Tree/Curves/CurveHost.h"
#include "Tree/Curves/OdeRecords.h"
#include "Tree/duration.h"

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

class OdeCurveModel;
class Var;
class corvala_core;

// The ODE curves built by one load, waiting for the one compilation of their functions.
// A curve leaves the list when it is destroyed, so a load that fails and frees its score
// leaves nothing behind for the next one; each loader has its own list.
class OdeCurveList {
public:
    OdeCurveList() = default;
    OdeCurveList(const OdeCurveList&) = delete;
    OdeCurveList& operator=(const OdeCurveList&) = delete;
    ~OdeCurveList();

    void insert(OdeCurveModel* c);
    void erase(OdeCurveModel* c);
    // The curves in address order; the list is emptied.
    std::vector<OdeCurveModel*> take_all();
    size_t size() const;

private:
    mutable std::mutex mutex_;
    std::set<OdeCurveModel*> curves_;
};

// The native entries that the run-time compiler made for the score's functions; null for
// a function it did not compile.
struct OdeCompiledEntries {
    std::function<rhs_t(const FunctionDefinition*)> rhs;
    std::function<rootfind_t(const FunctionDefinition*)> zcross;
};

class OdeCurveModel {
public:
    // Takes the expressions of the record (initial value, parameters, event sides). An
    // accepted curve joins `list` (when given).
    OdeCurveModel(corvala_core* core, const CurveHost* curve, ode_t ode, const CorvDuration& grain,
                  const CorvDuration& refractory, OdeCurveList* list);
    ~OdeCurveModel();
    OdeCurveModel(const OdeCurveModel&) = delete;
    OdeCurveModel& operator=(const OdeCurveModel&) = delete;

    bool check_yname(const std::optional<std::string>& s);
    bool check_tname(const std::optional<std::string>& s);
    bool check_rhs(const FunctionDefinition* f);
    const FunctionDefinition* choose_explicit(const ode_equation_t& e);
    const FunctionDefinition* choose_implicit(const ode_equation_t& e);
    void set_error();
    // Reports the error with the curve's location and refuses the curve.
    void refuse(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool refused() const { return refused_ || (!fE && !fI); }
    void initialize_parameter(const std::list<std::pair<std::string, Expression*>>& parameters);
    bool zevent_change_state(ode_event_t::kind k) const {
        return k == ode_event_t::RESET || k == ode_event_t::RESET_AND_EQUATION;
    }
    // After compilation: fetches the entries and settles what is known at load time.
    bool finalize(const OdeCompiledEntries& compiled);
    // The one compilation of a load: `compile` compiles the functions of every curve
    // waiting in `list`, then each curve fetches its entries; a curve that cannot is
    // refused. False (reported) when the compilation fails; the list is emptied anyway.
    static bool
    finalize_construction(OdeCurveList& list,
                          const std::function<bool(const std::vector<OdeCurveModel*>&)>& compile,
                          const OdeCompiledEntries& compiled);

    // The integrator's default of a parameter, null for one without default ("dim").
    static const TaggedValue* paramname(const std::string& name);

    // The list forgets the curve (the list is gone or the load took it).
    void list_detach() { list_ = nullptr; }

    corvala_core* core;
    const CurveHost* curve;
    CorvDuration grain;
    CorvDuration refractory;
    std::unique_ptr<Var> state;
    Expression* initial_state = nullptr;
    std::unique_ptr<Var> time;
    std::string time_parameter;
    bool relative_time = true;
    const FunctionDefinition* fE = nullptr;
    const FunctionDefinition* fI = nullptr;
    std::vector<ode_event_t> events;
    std::vector<const FunctionDefinition*> zcross_functions;
    std::vector<int32_t> zcross_directions;
    std::vector<std::pair<const FunctionDefinition*, const FunctionDefinition*>> equation_changes;
    std::vector<const FunctionDefinition*> reset_functions;
    bool static_setup = false;
    double static_grain = 0.0;
    const Expression* order = nullptr;
    bool order_static = false;
    int64_t order_value = -1;
    const Expression* tolR = nullptr;
    bool tolR_static = false;
    double tolR_value = 1e-4;
    const Expression* tolA = nullptr;
    bool tolA_static = false;
    double tolA_value = 1e-4;
    const Expression* lapack = nullptr;
    bool lapack_static = false;
    bool lapack_value = false;
    const Expression* verbose = nullptr;
    bool verbose_static = false;
    bool verbose_value = false;
    const Expression* dim = nullptr;
    bool dim_static = false;
    int64_t dim_value = 0;
    bool update_inplace = true;
    bool pure = true;
    int32_t async = 0;
    Expression* signatures = nullptr;
    Value signatures_value;
    rhs_t fE_compiled = nullptr;
    rhs_t fI_compiled = nullptr;
    std::vector<rootfind_t> zcross_compiled;
    std::vector<rhs_t> reset_compiled;
    std::vector<std::pair<rhs_t, rhs_t>> equation_changes_compiled;

private:
    std::string name() const;
    void settle_grain();
    const FunctionDefinition* checked(const ode_term_t& t);
    OdeCurveList* list_ = nullptr;
    bool refused_ = false;
    std::vector<std::unique_ptr<Expression>> owned_;
};
