// What the rules of rule, external, script, ODE and DSP definitions build with. The
// records hold owned parts until the definition or the curve that takes them is made, so
// that a syntax error in the middle of one frees everything read so far.
#pragma once

#include "Dsp/Graph/DspRing.h"
#include "Exp/Maps/NimList.h"
#include "Parser/ParseValues.h"
#include "Tree/Actions/DspActions.h"
#include "Tree/Curves/OdeRecords.h"

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class corvala_core;
class OdeCurveList;

namespace parse {

// ---- ODE bodies ----
struct OdeInitial {
    std::string state;
    ExprP value;
};

struct OdeItem {
    ExprP left;
    ExprP right;
    int crossing = 0;
    ode_event_t::kind what = ode_event_t::ACTIONS;
    ActionSeq actions;
    ode_reset_t reset;
    ode_equation_t equation;
};

using OdeParameters = std::vector<std::pair<std::string, ExprP>>;

struct OdeBody {
    OdeInitial initial;
    ode_equation_t equation;
    OdeParameters parameters;
    std::vector<OdeItem> events;
};

// The record the curve takes: the expressions and action lists pass to it.
ode_t release_ode(OdeBody body);

// An accepted curve waits in `list` for the compilation of its load.
ActionP ode_curve(corvala_core* core, const std::string& name, AttrList attributes, OdeBody body,
                  ExprP until, During during, const yy::location& loc, OdeCurveList* list);

// ---- DSP declarations ----
// (a, b, c) as the DSP graph reads a port type; (-1, 0, -1) when none is written.
using DspTriple = triplet;
using DspTypes = std::vector<DspTriple>;

// The integers written after ":": one gives (n, 0, n), two (n, m, n), three (n, m, k).
DspTriple dsp_triple(const std::vector<std::int64_t>& written);

struct DspArgs {
    std::vector<std::string> names;
    DspTypes types;
};

using Equations = std::list<DspEquation>;

RefP dsp_reference(corvala_core* core, const std::string& name, const yy::location& loc);
void add_equation(corvala_core* core, Equations& equations, RefList outputs,
                  const std::string& node, RefList inputs, const yy::location& loc);
ActionP dsp_patch(corvala_core* core, const std::string& name, AttrList attributes,
                  Equations equations, const yy::location& loc);

// ---- member access and interpolated-map literals in expressions ----
// e.id, e.id(args) (`args` null without a list) and e.tempo.
ExprP dot(corvala_core* core, ExprP head, const std::string& id, ArgList* args,
          const yy::location& loc);

// A breakpoint step and whether it is a duration (written without "@").
struct NimStep {
    ExprP step;
    bool relative = true;
};
using NimPointP = std::unique_ptr<NimPoint>;
using NimPoints = std::vector<NimPointP>;
using NimListP = std::unique_ptr<NimList>;

NimListP nim_list(ExprP start, ExprP initial, NimPoints points);
NimPointP nim_point(ExprP start, NimStep step, ExprP end, ExprP interpolation);
// The compact steps: `sign` is '+', '-', '*', '\\' or '='; `count` the length of the run.
// The expressions are those written in the parentheses, in order.
NimPointP nim_step(char sign, std::int64_t count, ExprList written);
ExprP nim_literal(NimListP list, const yy::location& loc);
ExprP interpolation_type(const std::string& name);

} // namespace parse
