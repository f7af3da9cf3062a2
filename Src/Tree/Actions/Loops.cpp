/*
 * Builds, prints, walks and releases two actions that start a body group several times: one built
 * around a period, the other around the elements of a collection. Each constructor wraps its
 * action list in a Gfwd with no delay and becomes that group's parent. The environment, parameter,
 * origin and track passes go to the Bloc base first and then down to the body. When a forall
 * fires, it evaluates its collection once, picks a branch by the kind of value, and for each
 * element binds the index variables in the body's frame before starting the body.
 */
#include "Tree/Actions/Loops.h"

#include "Exp/CoreAccess.h"

#include "Base/Error.h"
#include "Exp/Environment/Environment.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Values/Values.h"
#include "Tree/Actions/AtomicSequence.h"
#include "Tree/Actions/Declarations.h"
#include "Tree/Proc.h"

#include <cstdio>
#include <utility>
#include <vector>

#include <cmath>

// The end clause and the during clause go to the Bloc base, and the body gets null for both, so
// they belong to the loop as a whole. A null p leaves the period at its default of 0.0 relative.
Lfwd::Lfwd(corvala_core* core, const std::string* name, const CorvDuration* delay,
           const CorvDuration* p, AttributeList* attributes, ActionList* body_actions,
           Expression* until, const DuringClause* during, const yy::location& loc)
    : Bloc(core, make_action_name(name, attributes, "loop"), delay, attributes, until, during,
           loc) {
    if (p) period = *p;
    // A period of inf or NaN would never come round again, or come round at once forever.
    if (!period.expression && !std::isfinite(period.number)) {
        // Construction goes on after the report, so the tree still gets a complete loop whose
        // period is a finite number. A period given by an expression has no number to test yet and
        // passes through unchecked.
        error_location("Bad loop period");
        period.number = 0.0;
    }
    // Written once, in the name's own block: the block table reads it at once.
    ActionName body_name(
        generated_name_text(next_generated_number(), this->name.c_str(), false, "_body"));
    // This comes before the group is built, because the group is handed the list as it stands at
    // that moment.
    if (body_actions) AtomicSequence::restructure(*body_actions);
    body = new Gfwd(core, std::move(body_name), new CorvDuration(0.0, RELATIVE), nullptr,
                    body_actions, nullptr, nullptr, noloc);
    // The list object ends here, once the group has been built from it. Deleting a null list does
    // nothing, so a loop without actions needs no test.
    delete body_actions;
    body->set_parent(this);
    period.set_ambiant_action(this);
}

Lfwd::~Lfwd() {
    // A marked copy leaves the body alone, so that only the unmarked action releases it.
    if (!is_marked_copy()) ARoot::release(this, body);
}

std::ostream& Lfwd::show(std::ostream& os) const {
    show_prefix(os) << "Loop ";
    show_name(os) << period << " ";
    show_attl(os);
    body->show_body(os, true);
    show_suffix(os);
    return os << "\n";
}

void Lfwd::set_env(Environment* env, const std::list<std::string>& names, int level) {
    Bloc::set_env(env, names, level);
    body->set_env(env, names, level);
    period.set_env(env, names, level);
}

void Lfwd::adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                            const std::vector<std::string>& names) const {
    Bloc::adjust_parameter(f, params, names);
    body->adjust_parameter(f, params, names);
    period.adjust_parameter(f, params, names);
}

void Lfwd::compute_origin(const Origin& o) {
    Bloc::compute_origin(o);
    // The body does not inherit o: it gets a new origin that keeps the score and names this loop
    // as its source.
    body->compute_origin(Origin{Origin::loop, o.score, this});
}

void Lfwd::compute_and_propage(const std::bitset<32>& t, Score* s) {
    Bloc::compute_and_propage(t, s);
    // The parameter is t here, so `tracks` is the member. The Bloc call has to stay first, as it
    // is the step that can change that member before the body receives it.
    body->compute_and_propage(tracks, s);
    period.compute_and_propage(t, s);
}

// ---- forall ----

For::For(corvala_core* core, const std::string& var, const CorvDuration* delay, Expression& c,
         ActionList* body_actions, AttributeList* attributes, const yy::location& loc)
    : Bloc(core, make_action_name(nullptr, attributes, "for1"), delay, attributes, nullptr, nullptr,
           loc),
      collection(&c), var_name(var), var_id(unique_id(var)) {
    initialize(body_actions);
    collection->set_ambiant_action(this);
}

For::For(corvala_core* core, const std::string& key_var, const std::string& value_var,
         CorvDuration* delay, Expression& c, ActionList* body_actions, AttributeList* attributes,
         const yy::location& loc)
    : Bloc(core, make_action_name(nullptr, attributes, "for2"), delay, attributes, nullptr, nullptr,
           loc),
      collection(&c), var_name(key_var), var_id(unique_id(key_var)), second_var_name(value_var),
      second_var_id(unique_id(value_var)), two_vars(true) {
    // two_vars is already true at this point, which matters because initialize reads it to decide
    // whether to declare the second variable.
    initialize(body_actions);
    collection->set_ambiant_action(this);
}

void For::initialize(ActionList* body_actions) {
    // Even an empty forall gets a list, since the index declaration has to go into it and the
    // other methods use the body without testing for null.
    if (!body_actions) body_actions = new ActionList;
    AtomicSequence::restructure(*body_actions);
    std::string body_name = name + "_for_body";
    // The zero only holds the place: execute defines the variable again before each start of the
    // body.
    index_vars.push_front(new Var(core, var_name, new IntValue(0), location, nullptr, false));
    if (two_vars)
        index_vars.push_front(
            new Var(core, second_var_name, new IntValue(0), location, nullptr, false));
    auto* index_declaration = new LocalDec(core, &index_vars, noloc);
    index_declaration->unlisted = true;
    // Pushed to the front after the restructuring, so that the declaration is the very first
    // action and the index variables exist before the statements that read them.
    body_actions->push_front(index_declaration);
    // The body reads the forall's own attribute list; the forall frees it.
    body = new Gfwd(core, &body_name, new CorvDuration(0.0, RELATIVE), attributes, body_actions,
                    nullptr, nullptr, noloc);
    delete body_actions;
    body->set_parent(this);
}

For::~For() {
    // A marked copy must return before the lines below, which would otherwise detach the
    // attributes of a body it does not release.
    if (is_marked_copy()) return;
    // The list is freed once, by the forall.
    body->attributes = nullptr;
    // Released while the members are still alive: the declaration at the head of the body was
    // given the address of index_vars.
    ARoot::release(this, body);
}

std::ostream& For::show(std::ostream& os) const {
    show_prefix(os) << "Forall " << var_name;
    if (two_vars) os << ", " << second_var_name;
    os << " in ";
    if (collection) os << *collection;
    os << " ";
    show_attl(os);
    body->show_body(os, true);
    show_suffix(os);
    return os << "\n";
}

void For::get_variables(VarSet& vars, NameSet& names) const {
    Action::get_variables(vars, names);
    body->get_variables(vars, names);
    if (collection) collection->get_variables(vars);
    // The set receives the address of the member string, not a copy, so it must not be read once
    // this forall is gone.
    names.insert(&var_name);
    if (two_vars) names.insert(&second_var_name);
}

void For::set_env(Environment* env, const std::list<std::string>& names, int level) {
    Bloc::set_env(env, names, level);
    body->set_env(env, names, level);
    if (collection) collection->set_env(env, names, level);
}

void For::adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                           const std::vector<std::string>& names) const {
    Bloc::adjust_parameter(f, params, names);
    body->adjust_parameter(f, params, names);
    if (collection) collection->adjust_parameter(f, params, names);
}

void For::compute_origin(const Origin& o) {
    Bloc::compute_origin(o);
    body->compute_origin(Origin{Origin::action, o.score, this});
}

void For::compute_and_propage(const std::bitset<32>& t, Score* s) {
    Bloc::compute_and_propage(t, s);
    body->compute_and_propage(tracks, s);
    if (collection) collection->compute_and_propage(t, s);
}

// ---- firing ----

void For::report_bad_set(const char* text) const {
    // The text contains variable names, so it is passed as an argument: used as the format itself,
    // a percent sign in it would be read as a directive.
    CORVALA_ERROR("%s", text);
    // The set's own place when the parser gave it one.
    const bool placed = collection && collection->scloc() != noloc;
    ::error_location(placed ? collection->scloc() : location);
}

bool For::okvar(int required, const Value& set) const {
    // A very long variable name is cut by snprintf at 1023 characters and the terminator, so the
    // buffer is never overrun.
    char text[1024];
    if (two_vars) {
        if (required == 2) return true;
        std::snprintf(
            text, sizeof text,
            "Bad iteration 'for %s, %s in ...' : iteration set '%s' requires only one var",
            var_name.c_str(), second_var_name.c_str(), set->kindname());
    } else {
        // With one variable, a tab (required 1) passes, while a map (required 2) is reported and
        // refused.
        if (required == 1) return true;
        std::snprintf(text, sizeof text,
                      "Bad argument in iteration 'for %s in ...' : iteration set '%s' requires two "
                      "vars",
                      var_name.c_str(), set->kindname());
    }
    report_bad_set(text);
    return false;
}

// Each element starts its own instance of the body, whose frame copies the index
// variables as they stand when it starts.
void For::fire_body(double position, double late, duration_type unit) {
    // A named local, so that it lasts until Fire has returned; an unnamed temporary would be gone
    // before the call.
    InstanceContext keep(core, nullptr);
    (void)body->Fire(position, late, unit);
}

// A kill-all, or an overflow that stopped the program, ends the iteration: each further
// body would be refused again, and stop the program again.
bool For::halted() const {
    if (!core) return false;
    const ScoreEnvironment* genv = env_from(core);
    // The score environment may be null, in which case only the kill-all counts.
    return core_killall_activated(core) || (genv && genv->overflow_guard.tripped());
}

void For::execute(double position, double late, duration_type unit, const Value& key,
                  const Value* value) {
    Environment* frame = body->get_local_env();
    // Without a frame there is nowhere to bind the variables, so the body is not started for this
    // element.
    if (!frame) return;
    frame->define_var(var_id, 0, key, false, false);
    if (value && two_vars) frame->define_var(second_var_id, 0, *value, false, false);
    fire_body(position, late, unit);
}

unsigned long For::Fire(double position, double late, duration_type unit) {
    if (!guard_holds()) return 0;
    trace("for");
    if (!collection || !body) return 0;
    // Copied before the first body starts: what the body changes does not change the
    // iteration.
    const Value set = collection->eval();
    if (const TabValue* tab = set->as<TabValue>()) {
        // The count is checked before the first start, so a mismatch starts no body at all.
        if (!okvar(1, set)) return 0;
        const data_tab_t elements = tab->val ? *tab->val : data_tab_t{};
        for (const Value& e : elements) {
            execute(position, late, unit, e, nullptr);
            if (halted()) break;
        }
    } else if (const MapValue* map = set->as<MapValue>()) {
        if (!okvar(2, set)) return 0;
        // The pairs are copied out of the map, so a body that inserts or erases entries cannot
        // disturb the loop. A map without storage gives no pairs.
        std::vector<std::pair<Value, Value>> pairs;
        if (map->val) pairs.assign(map->val->begin(), map->val->end());
        for (const auto& [k, v] : pairs) {
            execute(position, late, unit, k, &v);
            if (halted()) break;
        }
    } else if (const ProcValue* proc = set->as<ProcValue>()) {
        ProcDefinition* def = proc->val.definition();
        if (!def) return 0;
        for (unsigned long id : def->instance_uids()) {
            // The same position, lateness and unit go to each start, so the bodies are not spaced
            // out in time by the iteration.
            execute(position, late, unit, Value(ExeValue(id)), nullptr);
            if (halted()) break;
        }
    } else if (set->is<IntValue>() || set->is<FloatValue>()) {
        const long n = set->get_int();
        const long step = n < 0 ? -1 : 1;
        // The count starts at zero and stops before n, in either direction: 3 gives 0, 1, 2, and
        // -3 gives 0, -1, -2. Zero starts nothing. The test for inequality works for both signs
        // because the step of one always lands on n.
        for (long i = 0; i != n; i += step) {
            execute(position, late, unit, Value(IntValue(i)), nullptr);
            if (halted()) break;
        }
    } else {
        char text[1024];
        std::snprintf(text, sizeof text,
                      "Bad argument in iteration 'for %s in ...' : iteration set is '%s'",
                      var_name.c_str(), set->kindname());
        report_bad_set(text);
    }
    return 0;
}

// Late, the forall still starts every body on time: its elements exist only now.
unsigned long For::Fire_late(double position, double late, duration_type unit) {
    if (guard_holds()) trace("for");
    return Fire(position, late, unit);
}
