/*
 * Builds curves, which sample variables over time and fire an action at the samples. A Curve turns
 * written breakpoints into groups that point to durations, expressions and references kept in its
 * owned_ vectors, so the groups have to be destroyed first. make_simple rewrites the one-line form
 * as a group that kills the previous curve to the same receiver and then starts an ordinary Curve
 * whose action stores and sends the sampled value. DataCurve2 begins without groups and takes them
 * from its `data` member whenever build_curve is given a map.
 */
#include "Tree/Actions/Curves.h"

#include "Base/Error.h"
#include "Base/Tabulation.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Maps/NewInterpolatedMap.h"
#include "Tree/AttributeLookups.h"

namespace {

const char* const NO_GRAIN = "Curve %s: Sampling-rate is not specified, use 0.2 beat.";

// Visits the segments of the groups, not the written breakpoints, so it can only run once the
// groups are built. Interpolation, values and duration may each be null and are then skipped.
void set_ambient(const std::vector<SeqContFunction>& groups, const Action* a) {
    for (const SeqContFunction& g : groups)
        for (const auto& row : g.segments)
            for (const SimpleContFunction& s : row) {
                for (Expression* e : {s.interpolation, s.start_value, s.end_value})
                    if (e) e->set_ambiant_action(a);
                if (s.duration) s.duration->set_ambiant_action(a);
            }
}

} // namespace

Curve::Curve(corvala_core* core, const std::string* given_name, const CorvDuration* delay,
             AttributeList* attributes, CurveGroupList* written, Expression* until,
             const DuringClause* during, const CorvDuration* given_grain, const yy::location& loc)
    : Bloc(core, make_action_name(given_name, attributes, "curve"), delay, attributes, until,
           during, loc),
      action(get_action(attributes)) {
    if (given_grain)
        grain = *given_grain;
    else if (const CorvDuration* g = get_grain(attributes))
        grain = *g;
    no_trace = true;
    // Has to come before the groups are built, since each one is constructed with this grain.
    settle_curve_grain(grain, curve_name(), NO_GRAIN);
    if (written)
        for (auto& [references, breakpoints] : *written)
            groups.emplace_back(core, references, breakpoints, grain, this);
    // Must follow the construction of the groups: own deletes the breakpoints and their lists,
    // which the constructor loop above still reads.
    own(written);
    set_ambient(groups, this);
    if (action) action->set_parent(this);
}

// The groups point into what the score wrote; the curve keeps it for as long as they live.
void Curve::own(CurveGroupList* written) {
    // Only the containers are deleted here. The delays, values and interpolations move into the
    // owned_ vectors, because the groups still point to them. Reference lists are kept whole, list
    // included. Null entries at any level are skipped.
    if (!written) return;
    for (auto& [references, breakpoints] : *written) {
        if (references) owned_references_.emplace_back(references);
        if (!breakpoints) continue;
        for (breakpoint* b : *breakpoints) {
            if (!b) continue;
            if (b->first.first) owned_durations_.emplace_back(b->first.first);
            if (b->first.second)
                for (Expression* e : *b->first.second)
                    if (e) owned_expressions_.emplace_back(e);
            delete b->first.second;
            if (b->second) owned_expressions_.emplace_back(b->second);
            delete b;
        }
        delete breakpoints;
    }
    delete written;
}

Curve::~Curve() {
    // Members are destroyed in reverse order of declaration, which would free the owned_ vectors
    // before `groups`. Clearing first means no group outlives what it points to.
    groups.clear();
    // A copy shares these objects with its model, so the smart pointers let go of them without
    // freeing.
    if (is_marked_copy()) {
        for (auto& e : owned_expressions_)
            (void)e.release();
        for (auto& d : owned_durations_)
            (void)d.release();
        for (auto& l : owned_references_)
            (void)l.release();
        return;
    }
    // The unique_ptr frees only the list itself, so the references in it are released one by one
    // beforehand.
    for (auto& l : owned_references_)
        for (Reference* r : *l)
            ARoot::release(this, r);
}

// A generated name is reported as an empty string, so messages show only names that the score
// gave.
std::string Curve::curve_name() const {
    return is_an_anonymous_name(name) ? std::string() : name.str();
}

// The length comes from the action alone; the breakpoints' durations are not added up here.
double Curve::specified_duration() const {
    return action ? action->specified_duration() : 0.0;
}

// The date passes straight through as a relative position with no lateness. The map is ignored, as
// written breakpoints have none.
void Curve::fire_action(double date, const std::shared_ptr<NewInterpolatedMap>&) const {
    if (action) action->Fire(date, 0.0, RELATIVE);
}

// A curve started after its date catches up with its scope rather than losing its run.
std::ostream& Curve::show(std::ostream& os) const {
    show_prefix(os) << "Curve ";
    show_name(os);
    show_attl(os);
    os << tab << "{\n";
    ++tab;
    for (const SeqContFunction& g : groups)
        g.show(os);
    --tab;
    os << tab << "}";
    return show_suffix(os) << "\n";
}

void Curve::get_variables(VarSet& vars, NameSet& names) const {
    Action::get_variables(vars, names);
    if (action) action->get_variables(vars, names);
    for (const SeqContFunction& g : groups)
        g.get_variables(vars);
}

void Curve::set_env(Environment* env, const std::list<std::string>& names, int level) {
    Bloc::set_env(env, names, level);
    grain.set_env(env, names, level);
    for (const SeqContFunction& g : groups)
        g.set_env(env, names, level);
    if (action) action->set_env(env, names, level);
}

void Curve::adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                             const std::vector<std::string>& names) const {
    Bloc::adjust_parameter(f, params, names);
    grain.adjust_parameter(f, params, names);
    for (const SeqContFunction& g : groups)
        g.adjust_parameter(f, params, names);
    if (action) action->adjust_parameter(f, params, names);
}

void Curve::compute_origin(const Origin& o) {
    Bloc::compute_origin(o);
    if (action) action->compute_origin(Origin{Origin::curve, o.score, this});
}

void Curve::compute_and_propage(const std::bitset<32>& t, Score* s) {
    Bloc::compute_and_propage(t, s);
    if (action) action->compute_and_propage(tracks, s);
    grain.compute_and_propage(t, s);
    for (const SeqContFunction& g : groups)
        g.compute_and_propage(t, s);
}

// ---- the one-line forms ----

Action* Curve::make_simple(corvala_core* core, std::list<Expression*>* message,
                           const CorvDuration* delay, AttributeList* attributes, Expression* from,
                           Expression* to, CorvDuration* duration, const yy::location& loc) {
    // A message needs at least its receiver. After reporting the error, this frees what the retry
    // does not take over and calls itself with a placeholder receiver, so the caller still gets a
    // valid group. The retry has one element in its list, so it can't come back here.
    if (!message || message->empty()) {
        CORVALA_ERROR("Empty message list in simplified curve");
        ::error_location(loc);
        delete message;
        delete delay;
        release_attribute_list(nullptr, attributes);
        return make_simple(
            core, new std::list<Expression*>{pstring_value("SyntaxErrorInSimplifiedCurve")},
            nullptr, nullptr, from, to, duration, loc);
    }
    if (!duration) duration = new CorvDuration(0.0, RELATIVE);
    Expression* receiver = message->front();
    // Once the receiver is taken out, the list holds just the fixed arguments, to which the
    // sampled variable is appended later as the last one.
    message->pop_front();
    const std::string n = message_name(receiver);
    // All three names derive from the receiver, and this is what ties successive curves together.
    // With n equal to vol, each such curve is labelled __simple_curve__vol, so the kill finds the
    // previous one, and each uses the same state variable.
    const std::string state = "$__state_simple_curve__" + n;
    const std::string sampled = "$__var_simple_curve__" + n;
    const std::string curve_label = "__simple_curve__" + n;

    Action* kill = make_kill(core, curve_label, loc);

    auto* curve_attributes = writable_attributes(attributes);
    // Written attributes come first, so a written "@grain" or "@action" wins.
    curve_attributes->push_back(new GrainAttribute(duration->unit == ABSOLUTE
                                                       ? new CorvDuration(0.03, ABSOLUTE)
                                                       : new CorvDuration(0.2, RELATIVE)));
    message->push_back(new Var(core, sampled, loc));
    // Copies each sample into the state variable, which is where the next curve to this receiver
    // starts when it has no `from`.
    Action* record = make_assignment(core, state, sampled, loc);
    Action* send =
        make_message(core, receiver, new std::list<std::list<Expression*>*>{message}, loc);
    curve_attributes->push_back(new ActionAttribute(
        make_group(core, curve_label, nullptr, nullptr, new ActionList{record, send})));

    // The ramp is two breakpoints: the start value at delay 0, then `to` after `duration`.
    // Everything is allocated with new because the Curve takes it over and deletes it.
    auto* first = new breakpoint(
        std::make_pair(new CorvDuration(0.0, RELATIVE),
                       new std::list<Expression*>{from ? from : new Var(core, state, loc)}),
        pstring_value("linear"));
    auto* last = new breakpoint(std::make_pair(duration, new std::list<Expression*>{to}),
                                pstring_value("linear"));
    auto* written = new CurveGroupList{{new std::list<Reference*>{new Var(core, sampled, loc)},
                                        new std::list<breakpoint*>{first, last}}};
    auto* curve = new Curve(core, &curve_label, nullptr, curve_attributes, written, nullptr,
                            nullptr, nullptr, loc);
    const std::string group_label = curve_label + "_group";
    // The delay goes on the outer group and not on the curve, so the kill waits too and the
    // previous curve keeps running until the new one is due. The group gets its own copy; the
    // original is deleted below.
    auto* group = make_group(core, group_label, delay ? new CorvDuration(*delay) : nullptr, nullptr,
                             new ActionList{kill, curve});
    delete delay;
    return group;
}

// ---- data curves ----

DataCurve2::DataCurve2(corvala_core* core, const std::string* given_name, const CorvDuration* delay,
                       AttributeList* attributes, std::list<Reference*>* references,
                       Expression* map_expression, Expression* until, const DuringClause* during,
                       const yy::location& loc)
    : Curve(core, given_name, delay, attributes, nullptr, until, during, nullptr, loc),
      data(core, name, loc, references ? *references : std::list<Reference*>(), map_expression,
           grain) {
    delete references;
    // The qualified call matters: a plain fire_action would dispatch to the override below, which
    // hands the sample back to `data`.
    data.action = [this](double date) { Curve::fire_action(date, nullptr); };
    if (data.map_expression) data.map_expression->set_ambiant_action(this);
}

// `data` is destroyed before the base destructor runs, so groups that came from it are cleared
// here while it still exists. The sampling references are released only by the model, not by a
// marked copy.
DataCurve2::~DataCurve2() {
    groups.clear();
    data.groups.clear();
    if (is_marked_copy()) return;
    for (Reference* r : data.sampling_references)
        ARoot::release(this, r);
}

bool DataCurve2::build_curve(const NewInterpolatedMap& map) {
    const bool built = data.build_curve(map);
    // Done whatever the result, so after a false answer the groups of the previous map are gone as
    // well. The explicit clear leaves `data` empty for the next map, since a moved-from container
    // has no guaranteed content.
    groups = std::move(data.groups);
    data.groups.clear();
    return built;
}

void DataCurve2::fire_action(double date, const std::shared_ptr<NewInterpolatedMap>& map) const {
    data.fire_action(date, map);
}

std::ostream& DataCurve2::show(std::ostream& os) const {
    show_prefix(os) << "Curve ";
    show_name(os);
    show_attl(os);
    os << tab << "{ ";
    bool first = true;
    for (const Reference* r : data.sampling_references) {
        os << (first ? "" : ", ") << r->name;
        first = false;
    }
    os << " : ";
    if (data.map_expression) data.map_expression->show(os, 0);
    os << " }";
    return show_suffix(os) << "\n";
}

void DataCurve2::get_variables(VarSet& vars, NameSet& names) const {
    Action::get_variables(vars, names);
    if (action) action->get_variables(vars, names);
    for (const SeqContFunction& g : groups)
        g.get_variables(vars);
    if (data.map_expression) data.map_expression->get_variables(vars);
    // The abscissa is used without a null test, unlike the map expression, so `data` must hold one
    // from construction on.
    data.abscissa->get_variables(vars);
    for (const Reference* r : data.sampling_references)
        r->get_variables(vars);
}

void DataCurve2::set_env(Environment* env, const std::list<std::string>& names, int level) {
    Curve::set_env(env, names, level);
    if (data.map_expression) data.map_expression->set_env(env, names, level);
    data.abscissa->set_env(env, names, level);
    for (Reference* r : data.sampling_references)
        r->set_env(env, names, level);
}

void DataCurve2::adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                                  const std::vector<std::string>& names) const {
    Curve::adjust_parameter(f, params, names);
    if (data.map_expression) data.map_expression->adjust_parameter(f, params, names);
    data.abscissa->adjust_parameter(f, params, names);
    for (Reference* r : data.sampling_references)
        r->adjust_parameter(f, params, names);
}
