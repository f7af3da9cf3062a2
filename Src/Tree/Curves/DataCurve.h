// A data curve: plays an interpolated map along its abscissa. At each firing the curve
// builds one group that drives a hidden abscissa variable linearly through the map's
// breakpoints, one abscissa unit per beat; at each sample the map is applied at the
// abscissa and the result goes to the written variables.
#pragma once

#include "Tree/Curves/SeqContFunction.h"

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

class NewInterpolatedMap;
class Var;

class DataCurveModel : public CurveHost {
public:
    // Takes map_expression; the references stay with the caller. A grain known to be too
    // small (or none: zero beats) becomes 0.2 with the curve's warning.
    DataCurveModel(corvala_core* core, std::string name, const yy::location& location,
                   const std::list<Reference*>& references, Expression* map_expression,
                   const CorvDuration& grain);
    ~DataCurveModel() override;
    DataCurveModel(const DataCurveModel&) = delete;
    DataCurveModel& operator=(const DataCurveModel&) = delete;

    // Replaces the groups with the one that plays `map`; false (reported) for a map
    // without breakpoints, which has nothing to play.
    bool build_curve(const NewInterpolatedMap& map);
    // One sample: the map at the abscissa's current value, assigned to the variables,
    // then the curve's action.
    void fire_action(double date, const std::shared_ptr<NewInterpolatedMap>& map) const;

    void set_env(Environment* env, const std::list<std::string>& names, int level) const;
    std::ostream& show(std::ostream& os) const;

    std::string curve_name() const override;
    const yy::location& curve_location() const override { return location; }

    corvala_core* core;
    std::string name;
    yy::location location;
    Expression* map_expression;
    std::vector<Reference*> sampling_references;
    Var* abscissa;
    CorvDuration grain;
    std::vector<SeqContFunction> groups;
    // The `@action` of the curve, fired after every sample once the action tree holds it.
    std::function<void(double date)> action;
};
