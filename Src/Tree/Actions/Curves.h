// "curve": a compound action that moves variables continuously in time. Each group drives
// its variables through one list of breakpoints, sampled at the curve's grain; every
// sample fires the curve's "@action". A data curve plays an interpolated map instead of
// written breakpoints, and rebuilds its one group from the map at every firing.
//
// Ownership: the curve owns what the score wrote for it (the reference lists and every
// breakpoint's delay, values and interpolation), which its groups only point to. The
// "@action" belongs to its attribute. A copy (`from_proc`/`from_bloc`) frees nothing it
// shares with its model.
#pragma once

#include "Tree/Action.h"
#include "Tree/Curves/DataCurve.h"
#include "Tree/Curves/SeqContFunction.h"

#include <list>
#include <memory>
#include <utility>
#include <vector>

class NewInterpolatedMap;

// The groups as the score writes them: the variables, then their breakpoints.
using CurveGroupList = std::list<std::pair<std::list<Reference*>*, std::list<breakpoint*>*>>;

class Curve : public Bloc, public CurveHost {
public:
    // Takes `groups` whole (lists, breakpoints and what they hold) and the end clause. The
    // grain is `grain` when given, else the first "@grain", else none (0.2 with a warning).
    Curve(corvala_core* core, const std::string* name, const CorvDuration* delay,
          AttributeList* attributes, CurveGroupList* groups, Expression* until,
          const DuringClause* during, const CorvDuration* grain, const yy::location& loc);
    ~Curve() override;
    CORVALA_ACTION_FAMILY(Curve, LastCurve)
    ActionKind kind() const override { return ActionKind::Curve; }

    // The one-line forms: `message` is the receiver, then the fixed arguments that come
    // before the sampled value; `from` may be null (start where the last one to the same
    // receiver stopped). Takes everything given. Answers the group that aborts the
    // previous curve to the receiver and starts this one.
    static Action* make_simple(corvala_core* core, std::list<Expression*>* message,
                               const CorvDuration* delay, AttributeList* attributes,
                               Expression* from, Expression* to, CorvDuration* duration,
                               const yy::location& loc);

    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;
    double specified_duration() const override;
    void get_variables(VarSet& vars, NameSet& names) const override;
    void set_env(Environment* env, const std::list<std::string>& names, int level) override;
    void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                          const std::vector<std::string>& names) const override;
    void compute_origin(const Origin& o) override;
    void compute_and_propage(const std::bitset<32>& tracks, Score* score) override;
    // Starts a running curve; its number, or 0 when nothing runs.
    unsigned long Fire(double position, double late, duration_type unit) override;
    unsigned long Fire_late(double position, double late, duration_type unit) override;
    // One sample of a run: fires the "@action"; `map` serves data curves.
    virtual void fire_action(double date, const std::shared_ptr<NewInterpolatedMap>& map) const;

    std::string curve_name() const override;
    const yy::location& curve_location() const override { return location; }

    std::vector<SeqContFunction> groups;
    Action* action = nullptr;
    CorvDuration grain{0.0, RELATIVE};

private:
    void own(CurveGroupList* written);
    std::vector<Owned<Expression>> owned_expressions_;
    std::vector<std::unique_ptr<CorvDuration>> owned_durations_;
    std::vector<std::unique_ptr<std::list<Reference*>>> owned_references_;
};

class DataCurve2 : public Curve {
public:
    // Takes the references (list included), the map expression and the end clause.
    DataCurve2(corvala_core* core, const std::string* name, const CorvDuration* delay,
               AttributeList* attributes, std::list<Reference*>* references,
               Expression* map_expression, Expression* until, const DuringClause* during,
               const yy::location& loc);
    ~DataCurve2() override;
    CORVALA_ACTION_KIND(DataCurve2)

    // Replaces the groups with the one that plays `map`; false (reported) for a map with
    // no breakpoint, which has nothing to play.
    bool build_curve(const NewInterpolatedMap& map);
    void fire_action(double date, const std::shared_ptr<NewInterpolatedMap>& map) const override;
    unsigned long Fire(double position, double late, duration_type unit) override;

    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;
    void get_variables(VarSet& vars, NameSet& names) const override;
    void set_env(Environment* env, const std::list<std::string>& names, int level) override;
    void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                          const std::vector<std::string>& names) const override;

    Expression* map_expression() const { return data.map_expression; }
    const std::vector<Reference*>& sampling_references() const { return data.sampling_references; }
    Var* abscissa() const { return data.abscissa; }

    // What the curve plays: the map expression, the written references, the abscissa.
    DataCurveModel data;
};
