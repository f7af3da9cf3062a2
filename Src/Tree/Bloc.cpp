/*
 * Carries the state compound actions share: the end clause, the abort handler, the tempo variables
 * and the running instances. Construction takes over the clause and gives its expressions this
 * action as their surrounding one. Later passes over the tree go to the base action first, then to
 * the clause and the handler. The label registered with the score environment is withdrawn by the
 * destructor, through the weak link kept at registration.
 */
#include "Tree/Bloc.h"

#include "Base/Error.h"
#include "Exp/Environment/Environment.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Tree/Actions/Declarations.h"

#include "Exp/CoreAccess.h"
#include "Exp/Environment/VarManagement.h"
#include "Exp/Expressions/Reference.h"
#include "Listening/TempoClass.h"
#include "Tree/AttributeLookups.h"
#include <algorithm>
#include <cmath>
#include <memory>

// Without a core there is no score environment, so nothing is registered and named_in_ stays
// empty. The link is stored together with the label because the destructor needs it to find the
// table again.
void Bloc::register_in_block_table() {
    ScoreEnvironment* env = core ? env_from(core) : nullptr;
    if (!env) return;
    named_in_ = env->named_groups();
    env->register_bloc_label(*this);
}

Bloc::Bloc(corvala_core* core, ActionName name, const CorvDuration* delay,
           AttributeList* attributes, Expression* until_clause, const DuringClause* during_clause,
           const yy::location& loc, bool in_block_table)
    : Action(core, std::move(name), delay, attributes, loc), until(until_clause),
      abort_handler(get_action_at_kill(attributes)), exclusive(get_exclusive(attributes)) {
    // Only the two parts of the pair change hands; the pair itself is not freed here.
    if (during_clause) {
        during.reset(during_clause->first);
        during_count.reset(during_clause->second);
    }
    if (abort_handler) abort_handler->set_killhandler();
    // The table receives the object while derived constructors have yet to run, so a virtual call
    // made on it during registration cannot reach a derived override.
    if (in_block_table) register_in_block_table();
    if (until) until->set_ambiant_action(this);
    if (during) {
        during->set_ambiant_action(this);
        // Only a literal duration can be checked now; one given by an expression is left alone. An
        // infinite or NaN literal is reported and replaced by 0, so the stored number is finite.
        if (!during->expression && !std::isfinite(during->number)) {
            error_location("Bad duration in during clause");
            during->number = 0.0;
        }
    }
    if (during_count) during_count->set_ambiant_action(this);
}

// Members are destroyed after this body, so a marked copy must let go of its clause pointers here
// or they would be deleted with it.
Bloc::~Bloc() {
    ScoreEnvironment::unregister_bloc_label(named_in_, *this);
    if (is_marked_copy()) {
        (void)until.release();
        (void)during.release();
        (void)during_count.release();
    }
}

CorvTimer** Bloc::fill_active_instances() const {
    if (active_instances.empty()) return nullptr;
    // The extra slot holds the final null: two instances need an array of three. Null entries are
    // skipped, which can only leave slots unused after the end mark.
    auto** result = new CorvTimer*[active_instances.size() + 1];
    size_t n = 0;
    for (CorvTimer* t : active_instances)
        if (t) result[n++] = t;
    result[n] = nullptr;
    return result;
}

// The set is ordered by pointer, so "first" means lowest in that order, not the earliest started.
CorvTimer* Bloc::first_active_instance() const {
    return active_instances.empty() ? nullptr : *active_instances.begin();
}

void Bloc::set_env(Environment* env, const std::list<std::string>& names, int level) {
    Action::set_env(env, names, level);
    if (until) until->set_env(env, names, level);
    if (during_count) during_count->set_env(env, names, level);
    if (during) during->set_env(env, names, level);
    if (abort_handler) abort_handler->set_env(env, names, level);
    // Hardly a block declares a tempo variable: the test here spares each block a call.
    if (!tempo_vars.empty()) adjust_tempo_var(env, names, level);
}

void Bloc::adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                            const std::vector<std::string>& names) const {
    Action::adjust_parameter(f, params, names);
    if (until) until->adjust_parameter(f, params, names);
    if (during_count) during_count->adjust_parameter(f, params, names);
    if (during) during->adjust_parameter(f, params, names);
    if (abort_handler) abort_handler->adjust_parameter(f, params, names);
}

void Bloc::compute_origin(const Origin& o) {
    Action::compute_origin(o);
    // The handler's origin is this block, not the block's own parent; only the score is carried
    // over from the incoming origin.
    if (abort_handler) abort_handler->compute_origin(Origin{Origin::handler, o.score, this});
}

void Bloc::compute_and_propage(const std::bitset<32>& t, Score* s) {
    Action::compute_and_propage(t, s);
    if (until) until->compute_and_propage(t, s);
    if (during_count) during_count->compute_and_propage(t, s);
    if (during) during->compute_and_propage(t, s);
    if (abort_handler) abort_handler->compute_and_propage(t, s);
}

// Each declared tempo variable gets its run-time tempo variable in its record: at top level
// (a negative level) the variable is first defined in the global frame; in a body only the
// names of the body's own frame are concerned.
void Bloc::adjust_tempo_var(Environment* env, const std::list<std::string>& names, int level) {
    if (tempo_vars.empty()) return;
    ScoreEnvironment* genv = core ? env_from(core) : nullptr;
    // An environment passed by the caller takes precedence even at top level; the global frame
    // only fills in for a null one.
    if (level < 0 && !env && genv) env = &genv->frame();
    if (!env) return;
    for (const tempo_var_s* t : tempo_vars) {
        if (!t || !t->var) continue;
        const Var& v = *t->var;
        if (level < 0) {
            // Only an initialiser that is already a value is evaluated here; for any other, init
            // is a default Value.
            const Value init = t->init && t->init->is_value() ? t->init->eval() : Value();
            if (init.forget().is<UndefValue>())
                env->define_var(v.identifier, v.persistent, -1);
            else
                env->define_var(v.identifier, -1, init.forget(), v.persistent, true);
        } else if (std::find(names.begin(), names.end(), v.name) == names.end()) {
            continue;
        }
        // The lookup must follow the definition above, which creates the top-level entry. For a
        // body nothing is defined here, so the record must exist already; a missing one is
        // reported and the remaining variables are still handled.
        var_management* record = env->get_vm(v.identifier);
        if (!record) {
            CORVALA_ERROR("Bad internal error in tempovar.");
            error_location("tempovar");
            continue;
        }
        // A record that already has its tempo variable keeps it, so a repeated pass does not
        // replace it.
        if (!record->tempo_var)
            record->tempo_var = std::make_unique<t_tempo_var>(core, record, t->first, t->second);
    }
}

// A count takes precedence over a duration when both are set. A count shown as 4 gives " during [4
// #]".
std::ostream& Bloc::show_suffix(std::ostream& os) const {
    if (until) os << " until (" << *until << ")";
    if (during_count)
        os << " during [" << *during_count << " #]";
    else if (during)
        os << " during [" << *during << "]";
    return os;
}
