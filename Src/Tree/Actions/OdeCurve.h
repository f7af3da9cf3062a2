// A curve whose state follows an ordinary differential equation instead of breakpoints:
// the integrator runs the score's right-hand sides as native code, the state is sampled at
// the grain, and zero-crossing events fire actions, reset the state or change the
// equation. After a load, the curves of that load hand their functions to one run of the
// run-time compiler, then fetch the native entries.
//
// Ownership: the curve owns its model (expressions of the ODE body included), the actions
// of its events and the crossing functions' bodies through the functions, which the
// global environment keeps. The right-hand sides and resets belong to the score. The
// "@action" belongs to its attribute.
#pragma once

#include "Exp/Compilation/TypEnv.h"
#include "Tree/Action.h"
#include "Tree/Curves/OdeCurveModel.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ScoreEnvironment;

// What the load asks of the run-time compiler: its signature translation, its one
// compilation of every function typed in the environment, and the native entries it made.
// Tests give their own.
struct OdeCompiler {
    // The run-time compiler of the environment.
    static OdeCompiler run_time(ScoreEnvironment* env);

    std::function<bool(const Value& signatures, std::map<std::string, ctype_t>& types)>
        translate_sig;
    std::function<bool(ScoreEnvironment* env, TypEnv& types)> compile;
    OdeCompiledEntries entries;
};

class OdeCurve : public Bloc, public CurveHost {
public:
    // Takes the expressions and action lists of `ode` and the end clause; an accepted curve
    // waits in `list` for the compilation of its load.
    OdeCurve(corvala_core* core, const std::string* name, const CorvDuration* delay,
             AttributeList* attributes, ode_t ode, Expression* until, const DuringClause* during,
             const yy::location& loc, OdeCurveList* list = nullptr);
    ~OdeCurve() override;
    CORVALA_ACTION_KIND(OdeCurve)

    // The one compilation of a load: false (reported) when the compiler fails, and the
    // load is then aborted; a curve that cannot be finalized is refused. Empties `list`.
    static bool finalize_construction(OdeCurveList& list, ScoreEnvironment* env,
                                      const OdeCompiler& compiler);
    // Types the curve's functions in `env` (a function keeps its first type) and builds the
    // crossing functions and the events' actions. False for a refused curve.
    bool add_fct_to_compile(TypEnv& env, const ctype_t& rhs_type, const ctype_t& zcross_type,
                            const OdeCompiler* compiler = nullptr);
    // The function of the time and the state whose zeros are the event left = right, and
    // the direction of the crossing it watches.
    bool make_difference_fonction(const Expression* left, const Expression* right, int crossing,
                                  const FunctionDefinition*& function, int& direction);

    bool refused() const { return model->refused(); }
    // Starts a running ODE curve; its number, or 0 when nothing runs.
    unsigned long Fire(double position, double late, duration_type unit) override;
    unsigned long Fire_late(double position, double late, duration_type unit) override;

    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;
    double specified_duration() const override;
    void get_variables(VarSet& vars, NameSet& names) const override;
    void set_env(Environment* env, const std::list<std::string>& names, int level) override;
    void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                          const std::vector<std::string>& names) const override;
    void compute_origin(const Origin& o) override;
    void compute_and_propage(const std::bitset<32>& tracks, Score* score) override;

    std::string curve_name() const override;
    const yy::location& curve_location() const override { return location; }

    Action* action = nullptr;
    std::unique_ptr<OdeCurveModel> model;
    // Per event once compiled: the action built from its list (kind ACTIONS), else null.
    std::vector<Action*> event_actions;

private:
    // The actions of each event as written, until they become its action.
    template <class F>
    void for_each_event_action(F&& f) const;
    std::vector<std::unique_ptr<ActionList>> written_actions_;
    // Crossing functions made without a global environment to keep them.
    std::vector<Owned<FunctionDefinition>> crossing_functions_;
};
