// What the curve rules of the grammar build with: the written groups of breakpoints as
// owned values, handed whole to the curve actions.
#pragma once

#include "Parser/ParseValues.h"

#include <string>
#include <vector>

class corvala_core;

namespace parse {

// One breakpoint as written: its delay, one value per variable, its interpolation.
struct CurveBreakpoint {
    DurationP delay;
    ExprList values;
    ExprP interpolation;
};
using CurveBreakpoints = std::vector<CurveBreakpoint>;

// The variables of a group and their breakpoints.
struct CurveGroup {
    RefList references;
    CurveBreakpoints points;
};
using CurveGroups = std::vector<CurveGroup>;

// A breakpoint's interpolation: "linear" when none is written.
ExprP interpolation_name(const std::string* name);

ActionP curve(corvala_core* core, const std::string& name, AttrList attributes, CurveGroups groups,
              ExprP until, During during, const yy::location& loc);
ActionP data_curve(corvala_core* core, const std::string& name, AttrList attributes,
                   RefList references, ExprP map, ExprP until, During during,
                   const yy::location& loc);
// The one-line forms: the receiver, then the fixed arguments; `from` may be null.
ActionP simple_curve(corvala_core* core, OwnedExpressions message, AttrList attributes, ExprP from,
                     ExprP to, DurationP duration, const yy::location& loc);

} // namespace parse
