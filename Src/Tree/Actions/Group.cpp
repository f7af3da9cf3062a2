/*
 * Turns a list of parsed actions into a group that can run, then carries the later passes over the
 * score (environments, dates, tracks, listing) down to its children. The constructor works in a
 * fixed order: it sorts declarations from actions, wraps tight actions, binds the local frame and
 * then builds the table of child steps, each stage using the children left by the one before. The
 * factories first decide whether a group is needed at all, and may hand back the lone action of
 * the body instead. Declarations are kept apart from `children`, for listing and release.
 */
#include "Tree/Actions/Group.h"

#include "Base/Error.h"
#include "Exp/Environment/Environment.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Expressions/ScoreConstant.h"
#include "Tree/Actions/Assignments.h"
#include "Tree/Actions/AtomicSequence.h"
#include "Tree/Actions/Declarations.h"
#include "Tree/AttributeLookups.h"
#include "Tree/Date.h"

#include <algorithm>
#include <sstream>

// No step table is built here. Once the derived kind has filled `children`, child_steps() finds
// that the counts differ and builds it at the first read.
Gfwd::Gfwd(corvala_core* core, ActionName name, bool in_block_table)
    : Bloc(core, std::move(name), nullptr, nullptr, nullptr, nullptr, noloc, in_block_table) {}

Gfwd::Gfwd(corvala_core* core, const std::string* given_name, const CorvDuration* delay,
           AttributeList* attributes, const ActionList* body, Expression* until,
           const DuringClause* during, const yy::location& loc)
    : Gfwd(core, make_action_name(given_name, attributes, "group"), delay, attributes, body, until,
           during, loc) {}

Gfwd::Gfwd(corvala_core* core, ActionName name, const CorvDuration* delay,
           AttributeList* attributes, const ActionList* body, Expression* until,
           const DuringClause* during, const yy::location& loc)
    : Bloc(core, std::move(name), delay, attributes, until, during, loc) {
    // Without a body the group keeps no children, no frame and no step table; nothing below
    // applies to it.
    if (!body) return;
    children.reserve(body->size());
    Action* last = nullptr;
    // `last` follows the most recent child, generated ones included, so that a generated
    // assignment can borrow its position when the declaration has none.
    auto append = [&](Action* a) {
        children.push_back(a);
        a->set_parent(this);
        last = a;
    };
    for (Action* a : *body) {
        if (!a) continue;
        switch (a->declare_type()) {
        case 0:
            append(a);
            break;
        case 1:
        // Local and global declarations share this path: both may need assignments for their
        // initial values, but only local variables enter `local_vars` and so the group's frame.
        case 2: {
            declarations_.push_back(a);
            const std::list<Var*>* vars = a->get_local_var();
            if (!vars) vars = a->get_global_var();
            if (!vars) break;
            for (Var* v : *vars) {
                if (!v) continue;
                if (a->declare_type() == 1) local_vars.push_back(v);
                // A plain value is given when the variable is declared in the frame.
                if (!v->init || (v->init->is_value() && !isa<ScoreConstant>(v->init.get())))
                    continue;
                // An initial value that must be computed becomes an assignment standing where the
                // declaration stood, before the actions written after it. `@local x := y + 1`
                // gives a child that assigns x, while `@local x := 3` gives none. A ScoreConstant
                // gets an assignment even though it may count as a value.
                Action* init = make_init_assignment(*v);
                if (a->position.is_registered())
                    init->position.init(a->position, false);
                else if (last && last->position.is_registered())
                    init->position.init(last->position, false);
                append(init);
                init_assignments_.push_back(init);
            }
            break;
        }
        default:
            // Tempo declarations land here. The group copies just the pointers to their records:
            // the declaration goes on owning them, so the group must not delete them through
            // `tempo_vars`.
            declarations_.push_back(a);
            if (const auto* t = a->get_tempo_var_declar())
                tempo_vars.insert(tempo_vars.end(), t->begin(), t->end());
        }
    }
    // A tight action that is not a block is replaced by a group holding it. The wrapper has a zero
    // delay and the action keeps its own inside, so the next sibling, now counted from the
    // wrapper, must have that delay added. With delays 2 (tight) then 3, the wrapper gets 0, the
    // action waits 2 inside it, and the sibling becomes 5. Going forward matters: if that sibling
    // is tight too, the 5 is what it hands on.
    for (size_t i = 0; i < children.size(); ++i) {
        Action* c = children[i];
        c->specify_undef_locality(locality);
        if (c->is_bloc() || !c->strategy || !c->strategy->is_tight()) continue;
        CorvDuration saved(c->delay);
        Action* wrapper = c->groupify();
        wrapper->set_parent(this);
        children[i] = wrapper;
        if (i + 1 < children.size()) children[i + 1]->add_delay(saved);
    }
    // The frame exists only when a local variable was declared. All variables are defined in it
    // before a child is bound, so a child may refer to a local declared after it in the body.
    if (!local_vars.empty()) {
        local_env = new Environment(core);
        for (Var* v : local_vars) {
            local_names.push_back(v->name);
            v->define_variable(local_env, true);
        }
        adjust_tempo_var(local_env, local_names, 1);
        // Generated assignments and wrappers are children by now, so they are bound to the frame
        // like the written actions. Level 1 denotes the group's own frame; set_env below adds one
        // for each further frame crossed.
        for (Action* c : children) {
            c->specify_undef_locality(locality);
            c->set_env(local_env, local_names, 1);
        }
        if (abort_handler) abort_handler->set_env(local_env, local_names, 1);
    }
    if (!children.empty() && children.front()->position.is_registered())
        position.init(children.front()->position, true);
    // The comparison covers length as well as order, so a declaration, a null entry, a wrapper or
    // a generated assignment each makes the lists differ. The written body is then copied, since
    // the caller deletes its list.
    body_is_children_ = std::equal(children.begin(), children.end(), body->begin(), body->end());
    if (!body_is_children_) body_list.assign(body->begin(), body->end());
    // Made with the group, so that its first firing neither allocates nor reads every child;
    // a later pass that renumbers or re-dates them has it made again in place.
    refresh_child_steps();
}

// A flat score is one group of all its events: every byte of an entry is a byte of each.
static_assert(sizeof(GroupChildStep) <= 16, "a group's entry of a child outgrew two words");

// Rewrites the entries in place and resizes only when the number of children changed, so a pointer
// obtained from child_steps() stays good across a mere change of delays or priorities. When
// `computed` is set, `number` is not the delay to use: the expression must be evaluated.
void Gfwd::refresh_child_steps() const {
    steps_generation_ = child_step_generation.load(std::memory_order_relaxed);
    if (steps_.size() != children.size()) steps_.resize(children.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
        const Action* c = children[i];
        GroupChildStep& s = steps_[i];
        s.computed = c->delay.expression != nullptr;
        s.number = c->delay.number;
        s.unit = static_cast<std::uint8_t>(c->delay.unit);
        s.priority = c->position.priority;
    }
}

// A marked copy releases nothing here. Otherwise children go before the declarations, whose
// variables the generated assignments were made from, and the frame goes last. `body_list` is not
// walked: its actions are already reached through the children, their wrappers or the
// declarations, and would be released twice.
Gfwd::~Gfwd() {
    if (is_marked_copy()) return;
    for (Action* a : children)
        ARoot::release(this, a);
    for (Action* a : declarations_)
        ARoot::release(this, a);
    delete local_env;
}

Action* Gfwd::make(corvala_core* core, const std::string* name, const CorvDuration* delay,
                   AttributeList* attributes, ActionList* body, Expression* until,
                   const DuringClause* during, const yy::location& loc) {
    if (body) AtomicSequence::restructure(*body);
    // An end clause needs a group to bound: a lone action keeps its group then.
    bool has_end = until || (during && (during->first || during->second));
    // Returning the action alone is allowed only if the group would add nothing: no end clause, no
    // attributes, no delay and no name chosen by the user. A lone `@local` is refused because it
    // needs a group to build its frame. So `{ a }` yields a itself, while `{ a }` with a delay of
    // 1 stays a group.
    if (body && body->size() == 1 && !has_end && body->front() &&
        body->front()->has_statically_zero_delay() && (!attributes || attributes->empty()) &&
        (!delay || delay->is_statically_less_than_epsilon()) &&
        (!name || name->empty() || is_an_anonymous_name(*name)) &&
        body->front()->declare_type() != 1) {
        Action* a = body->front();
        delete body;
        delete delay;
        delete_attribute_list(attributes);
        return a;
    }
    auto* g = new Gfwd(core, name, delay, attributes, body, until, during, loc);
    // Only the list is freed: its actions now belong to the group.
    delete body;
    return g;
}

Bloc* Action::make_group(corvala_core* core, const std::string& name, CorvDuration* delay,
                         AttributeList* attributes, ActionList* body) {
    auto* g = new Gfwd(core, &name, delay, attributes, body, nullptr, nullptr, noloc);
    delete body;
    return g;
}

// Callers that have already restructured the body pass false for `restructure`, which also turns
// off the shortcut for a lone action. With a null `delay` the group gets a relative delay of zero.
Action* Action::make_action_from_actionlist(corvala_core* core, const std::string& name,
                                            const CorvDuration* delay, AttributeList* attributes,
                                            ActionList* body, const yy::location& loc,
                                            bool restructure) {
    if (restructure && body) {
        AtomicSequence::restructure(*body);
        if (body->size() == 1 && body->front() && body->front()->has_statically_zero_delay()) {
            Action* a = body->front();
            delete body;
            delete delay;
            return a;
        }
    }
    if (!delay) delay = new CorvDuration(0.0, RELATIVE);
    auto* g = new Gfwd(core, &name, delay, attributes, body, nullptr, nullptr, loc);
    delete body;
    return g;
}

Action* Action::make_body_from_actionlist(corvala_core* core, const ActionName& owner,
                                          const char* suffix, bool generated,
                                          AttributeList* attributes, ActionList* body) {
    // The number is drawn before the shortcut below, so it is used up even when a lone action is
    // returned and no name is made from it.
    const unsigned long number = generated ? next_generated_number() : 0;
    if (!body) body = new ActionList;
    AtomicSequence::restructure(*body);
    // A lone action with no delay stands for its body: a name made for it would go unread.
    if (body->size() == 1 && body->front() && body->front()->has_statically_zero_delay()) {
        Action* a = body->front();
        delete body;
        return a;
    }
    // The name is the owner's text, or one generated from it and the number, followed by the
    // suffix: a non-generated owner "loop7" with "_body" gives "loop7_body".
    std::string name = generated ? generated_name_text(number, owner.c_str(), false) : owner.str();
    name += suffix;
    return make_action_from_actionlist(core, name, nullptr, attributes, body, noloc, false);
}

// Splits the attributes between the action and its new wrapper, then builds the wrapper around the
// action. The action's own delay is left as it is; the Gfwd constructor makes up for it on the
// next sibling.
Action* Action::groupify() {
    std::string group_name = "_tightification_of_" + name;
    auto* group_attributes = new AttributeList;
    if (attributes) {
        auto* kept = new AttributeList;
        for (Attribute* a : *attributes)
            (moves_to_tight_wrapper(a) ? group_attributes : kept)->push_back(a);
        delete_attribute_list(attributes);
        attributes = kept;
        // Locality is read again because the list it came from has just been split. Clearing the
        // strategy also keeps the wrapper's constructor, which looks for tight children, from
        // wrapping this same action again without end.
        locality = static_cast<Locality>(get_locality(attributes));
        strategy.reset();
    }
    return make_group(core, group_name, new CorvDuration(0.0, RELATIVE), group_attributes,
                      new ActionList{this});
}

std::ostream& Gfwd::show(std::ostream& os) const {
    show_prefix(os) << "Group ";
    show_name(os);
    show_attl(os);
    show_body(os, true);
    return os << "\n";
}

std::ostream& Gfwd::show_body(std::ostream& os, bool braces) const {
    return show_body_without(os, braces, nullptr);
}

// Lists the declarations first, wherever they stood in the body, then the children. Initialising
// assignments are left out because the declaration already shows their value.
std::ostream& Gfwd::show_body_without(std::ostream& os, bool braces, const Action* hidden) const {
    if (braces) {
        os << tab << "{\n";
        tab += 1;
    }
    // Global and tempo declarations too: a listing without them reads back without the
    // variables.
    if (!declarations_.empty()) {
        // Declarations are written to a buffer first, so that the blank line after them appears
        // only if something was listed. A group whose sole declaration is `hidden` prints neither.
        std::ostringstream listed;
        for (const Action* a : declarations_)
            if (a != hidden) listed << *a;
        if (!listed.str().empty()) os << listed.str() << "\n";
    }
    for (const Action* c : children)
        if (std::find(init_assignments_.begin(), init_assignments_.end(), c) ==
            init_assignments_.end())
            os << c;
    if (braces) {
        tab -= 1;
        os << tab << "}";
    }
    show_suffix(os);
    return show_continuation(os, *this);
}

// Adds up the delays between the children; what a child itself lasts is not counted. Delays 0, 1
// and 0.5 give 1.5, and no children give 0. The result is -1 as soon as one delay cannot be known
// from the score, is not numeric, or is neither relative nor statically zero.
double Gfwd::specified_duration() const {
    double sum = 0.0;
    for (const Action* c : children) {
        const CorvDuration& d = c->delay;
        if (!d.is_statically_less_than_epsilon() && d.unit != RELATIVE) return -1.0;
        auto [status, v] = d.eval_in_score();
        if (status == VARIABILITY_DYNAMIC || !v.is_numeric()) return -1.0;
        sum += v->get_double();
    }
    return sum;
}

void Gfwd::get_variables(VarSet& vars, NameSet& names) const {
    Action::get_variables(vars, names);
    for (const Action* c : children)
        c->get_variables(vars, names);
}

// The group does not count itself, so wrapping an action leaves the total unchanged and an empty
// group gives 0. Generated assignments are counted, being children.
int Gfwd::countActions() const {
    int n = 0;
    for (const Action* c : children)
        n += c->countActions();
    return n;
}

// The end clauses are bound at the level received, outside this group's frame, while the children
// and the abort handler are bound one level deeper if the group has locals. Bound at level 1, a
// group with locals passes 2 to its children and one without passes 1. A negative level is handed
// down unchanged.
void Gfwd::set_env(Environment* env, const std::list<std::string>& names, int level) {
    Action::set_env(env, names, level);
    if (until) until->set_env(env, names, level);
    if (during_count) during_count->set_env(env, names, level);
    if (during) during->set_env(env, names, level);
    // Hardly a block declares a tempo variable: the test here spares each block a call.
    if (!tempo_vars.empty()) adjust_tempo_var(env, names, level);
    int inner = level >= 0 && local_env ? level + 1 : level;
    if (abort_handler) abort_handler->set_env(env, names, inner);
    for (Action* c : children)
        c->set_env(env, names, inner);
}

void Gfwd::adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                            const std::vector<std::string>& names) const {
    Bloc::adjust_parameter(f, params, names);
    for (const Action* c : children)
        c->adjust_parameter(f, params, names);
}

// The children form a chain: the first counts from the group, each later one from the child before
// it. A child's date is resolved before the loop moves on, so the next one finds its starting
// point already settled.
void Gfwd::compute_origin(const Origin& o) {
    Bloc::compute_origin(o);
    for (size_t i = 0; i < children.size(); ++i) {
        Action* before = i == 0 ? nullptr : children[i - 1];
        Origin mine{Origin::action, o.score, before ? before : this};
        mine.previous = before;
        children[i]->compute_origin(mine);
        children[i]->resolve_date_delay();
    }
}

void Gfwd::collect_date(DateCollection& dates) const {
    // The group's own date is resolved before it is collected and before its children are visited.
    resolve_date();
    Action::collect_date(dates);
    for (const Action* c : children)
        c->collect_date(dates);
}

void Gfwd::compute_and_propage(const std::bitset<32>& t, Score* s) {
    Bloc::compute_and_propage(t, s);
    // Children receive the member `tracks` as it stands after the base call, not the argument `t`,
    // so the base call has to come first.
    for (Action* c : children)
        c->compute_and_propage(tracks, s);
}
