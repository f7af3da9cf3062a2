// The firing of the actions that run as instances: each makes its running instance. The
// firing sits with the run time that defines the instances, so that the action files of
// the model need not see them.
#include "Base/Error.h"
#include "Exp/Values/Values.h"
#include "RunTime/Execution/ExecCurve.h"
#include "RunTime/Execution/ExecGroup.h"
#include "RunTime/Execution/ExecLoop.h"
#include "RunTime/Execution/ExecOdeCurve.h"
#include "RunTime/Execution/ExecReaction.h"
#include "Tree/Actions/Curves.h"
#include "Tree/Actions/Group.h"
#include "Tree/Actions/Loops.h"
#include "Tree/Actions/OdeCurve.h"
#include "Tree/Actions/Reactions.h"

// The guard is tested first, so a group it stops leaves no trace. The mask tells which children
// may fire; a loop uses it to skip cancelled actions. A result of 0 means that nothing was
// started.
unsigned long Gfwd::Fire(double position, double late, duration_type unit,
                         const std::vector<bool>& mask) {
    if (!guard_holds()) return 0;
    // An empty group starts nothing, so it has nothing to trace and nothing to continue.
    if (children.empty()) return 0;
    trace("group");
    return exec_group::make(core, *this, position, late, unit, EXE_ON_TIME, mask, nullptr);
}

// The empty mask stands for a firing that excludes no child by choice.
unsigned long Gfwd::Fire(double position, double late, duration_type unit) {
    return Fire(position, late, unit, {});
}

// Differs from Fire only in the late run mode handed to the instance.
unsigned long Gfwd::Fire_late(double position, double late, duration_type unit) {
    if (!guard_holds()) return 0;
    if (children.empty()) return 0;
    trace("group");
    return exec_group::make(core, *this, position, late, unit, EXE_LATE, {}, nullptr);
}

unsigned long Lfwd::Fire(double position, double late, duration_type unit) {
    if (!guard_holds()) return 0;
    trace("loop");
    return exec_loop::make(core, *this, position, late, unit);
}

// A loop needs no late mode: exec_loop::start picks the late path itself from the lateness it is
// given.
unsigned long Lfwd::Fire_late(double position, double late, duration_type unit) {
    return Fire(position, late, unit);
}

unsigned long WhenAction::Fire(double position, double late, duration_type unit) {
    if (!guard_holds()) return 0;
    trace("whenever");
    return exec_when::make(core, *this, position, late, unit, immediate);
}

unsigned long WhenAction::Fire_late(double position, double late, duration_type unit) {
    return Fire(position, late, unit);
}

// The last argument is null because this curve has no map expression behind it; DataCurve2 passes
// its own.
unsigned long Curve::Fire(double position, double late, duration_type unit) {
    if (!guard_holds()) return 0;
    trace("curve");
    return exec_curve::make(core, *this, position, late, unit, nullptr);
}

unsigned long Curve::Fire_late(double position, double late, duration_type unit) {
    return Fire(position, late, unit);
}

// The map is evaluated at each firing, so the curve follows the value the expression has at that
// moment. The trace comes before these checks, and so appears even when no curve starts.
unsigned long DataCurve2::Fire(double position, double late, duration_type unit) {
    if (!guard_holds()) return 0;
    trace("DataCurve");
    if (!data.map_expression) return 0;
    // This value must outlive the pointer taken from it below, which is used until the curve is
    // built.
    const Value v = data.map_expression->eval();
    const NimValue* nim = v->as<NimValue>();
    if (!nim || !nim->val) {
        CORVALA_ERROR("Curve: bad argument: expect a NIM got a %s", v->kindname());
        ::error_location(location);
        return 0;
    }
    // The curve's content has to be built from the map before the instance is made; if that fails,
    // nothing starts.
    if (!build_curve(*nim->val)) return 0;
    return exec_curve::make(core, *this, position, late, unit, data.map_expression);
}

// A refused curve is stopped along with the guard, before the trace.
unsigned long OdeCurve::Fire(double position, double late, duration_type unit) {
    if (!guard_holds() || refused()) return 0;
    trace("OdeCurve");
    return exec_ode::make(core, *this, position, late, unit);
}

// Lateness is passed on as an argument, with no separate mode, as for the other curves.
unsigned long OdeCurve::Fire_late(double position, double late, duration_type unit) {
    return Fire(position, late, unit);
}
