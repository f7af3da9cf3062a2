/*
 * Collects an object's clauses as they are read, then turns them into one UserProc and a set of
 * functions. Each add_ method records the clause's text and stores its parts, with a number where
 * its place matters. finalize consumes these records: build_proc makes the process,
 * build_predicate the type test and make_method the callable functions. Once built is set,
 * execution, display and method lookup go to the process, and what was handed over is no longer
 * released here. The vectors functions and function_ids_ grow in step, and the destructor relies
 * on that.
 */
#include "Tree/ObjDefinition.h"

#include "Tree/ObjDefinitionSource.h"

#include "Base/Error.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Expressions/Assignment.h"
#include "Exp/Expressions/MethodCall.h"
#include "Exp/Expressions/OperatorExpression.h"
#include "Exp/Expressions/ParForExpression.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Functions/CallArguments.h"
#include "Exp/Functions/FunctionBody.h"
#include "Exp/Functions/UserFunction.h"
#include "Exp/Values/Values.h"
#include "Tree/Actions/Assignments.h"
#include "Tree/Actions/Declarations.h"
#include "Tree/Actions/Group.h"
#include "Tree/Actions/Messages.h"
#include "Tree/Actions/Reactions.h"
#include "Tree/Score.h"

#include <limits>

namespace {

const char* const trigger_name = "__trigger_action_method";

void release_list(const std::list<Var*>& vars) {
    for (Var* v : vars)
        ARoot::release(nullptr, v);
}

void release_list(const std::list<Expression*>& exps) {
    for (Expression* e : exps)
        ARoot::release(nullptr, e);
}

// The members are freed in different ways, first by a plain delete and second through
// ARoot::release, so the pair cannot simply be deleted.
void release_timed_end(DuringClause* d) {
    if (!d) return;
    delete d->first;
    ARoot::release(nullptr, d->second);
    delete d;
}

// Moves the pointers out of the two lists and deletes only the lists; the record then owns the
// variables and expressions. Callers must not read p afterwards, which is why the source text is
// recorded before this runs.
ObjProc::MethodRecord take_record(const std::string& name, ObjProc::Params p, Expression* body,
                                  const yy::location& loc) {
    ObjProc::MethodRecord r;
    r.name = name;
    if (p.first) r.params = *p.first;
    if (p.second) r.defaults = *p.second;
    delete p.first;
    delete p.second;
    r.body = body;
    r.location = loc;
    return r;
}

std::list<Var*> clones(const std::list<Var*>& vars) {
    std::list<Var*> out;
    for (const Var* v : vars)
        out.push_back(v->clone());
    return out;
}

// A null default stays null in the copy, so the defaults keep their number and positions.
std::list<Expression*> clones(const std::list<Expression*>& exps) {
    std::list<Expression*> out;
    for (const Expression* e : exps)
        out.push_back(e ? e->clone() : nullptr);
    return out;
}

} // namespace

ObjProc::ObjProc(corvala_core* c, Score* score, const std::string& name,
                 const std::list<Var*>* params, const std::list<Expression*>* given_defaults,
                 const yy::location& loc)
    : ProcDefinition(env_from(c), name, params ? static_cast<int>(params->size()) : 0, loc),
      object_name(name), score_(score) {
    core = c;
    if (params) parameters = *params;
    if (given_defaults) defaults = *given_defaults;
    // Reads parameters and defaults, so it has to follow their copying.
    record_head();
    if (score) score->adopt_definition(this);
}

ObjProc::~ObjProc() {
    // Functions that still name this object's process must not outlive it in the tables:
    // they are withdrawn and kept alive with the instance, as a failed load does.
    ScoreEnvironment* genv = env ? env_handle_.get() : nullptr;
    for (size_t i = 0; genv && i < functions.size(); ++i) {
        // Another function may hold this name by now; it is left in place, and only an entry that
        // is still ours is withdrawn.
        if (genv->get_function(function_ids_[i]) != functions[i]) continue;
        genv->unset_function(function_ids_[i], functions[i]);
        genv->adopt_function(functions[i]);
    }
    if (!built) {
        // Never finalized: the parameters and everything recorded are still ours.
        release_list(parameters);
        release_list(defaults);
    }
    release_records();
}

// Frees what the records still hold, both at the end of finalize and in the destructor. build_proc
// and make_method null or empty each field they hand over, so after a build nothing used by the
// process or the functions is freed here.
void ObjProc::release_records() {
    for (auto& [n, l] : ordered_clauses)
        release_action_list(l);
    ordered_clauses.clear();
    for (auto* records : {&expression_methods, &broadcasts}) {
        for (MethodRecord& m : *records) {
            release_list(m.params);
            release_list(m.defaults);
            ARoot::release(nullptr, m.body);
        }
        records->clear();
    }
    for (auto* records : {&reactions, &action_methods}) {
        for (ReactionRecord& r : *records) {
            ARoot::release(nullptr, r.condition);
            release_attribute_list(nullptr, r.attributes);
            release_action_list(r.actions);
            ARoot::release(nullptr, r.end);
            release_timed_end(r.timed_end);
        }
        records->clear();
    }
    for (Action* a : abort_actions)
        ARoot::release(nullptr, a);
    abort_actions.clear();
    // After a build the process's declaration holds these variables, and the list still answers
    // localvar_list, so it is neither released nor cleared.
    if (!built) {
        release_list(hidden_vars);
        hidden_vars.clear();
    }
}

std::ostream& ObjProc::show(std::ostream& os) const {
    if (!built) return os << "<un-finalized " << object_name << ">";
    return built->show(os);
}

unsigned long ObjProc::execute(_param_t& args, double date, double delay, duration_type unit,
                               Exe_RunMode mode, Action* followed_by, Action* ended_by) {
    return built ? built->execute(args, date, delay, unit, mode, followed_by, ended_by) : 0;
}

// This and the two lookups below switch to the process's table together, so a method is registered
// and searched for in the same place.
bool ObjProc::register_method_in_instance(UniqueIdentifier id, FunctionDefinition* f, bool check) {
    return built ? built->register_method(id, f, check) : register_method(id, f, check);
}

const std::map<UniqueIdentifier, FunctionDefinition*>& ObjProc::dico_method() const {
    return built ? built->dico_method() : methods_;
}

FunctionDefinition* ObjProc::method(UniqueIdentifier id) const {
    return built ? built->method(id) : ProcDefinition::method(id);
}

void ObjProc::compute_and_propage(Score* score) {
    if (built) built->compute_and_propage(score);
    for (const FunctionDefinition* f : functions)
        if (f) f->compute_and_propage(score);
}

// ---------------------------------------------------------------------------------------
// Clauses
// ---------------------------------------------------------------------------------------

void ObjProc::add_local(std::list<Var*>* vars, const yy::location&) {
    auto* declaration = new LocalDec(core, vars, noloc);
    record_clause([&](std::ostream& os) { declaration->show(os); });
    auto* l = new ActionList{declaration};
    delete vars;
    ordered_clauses.emplace_back(clause_counter++, l);
}

void ObjProc::add_local(TempoDec* declaration) {
    record_clause([&](std::ostream& os) { declaration->show(os); });
    ordered_clauses.emplace_back(clause_counter++, new ActionList{declaration});
}

// An @init block has no phase of its own: its actions stand at the clause's place among the locals
// and reactions. A null block still uses up a number.
void ObjProc::add_init(ActionList* actions, const yy::location&) {
    record_clause([&](std::ostream& os) { write_block(os, "@init", actions); });
    ordered_clauses.emplace_back(clause_counter++, actions ? actions : new ActionList);
}

// Abort blocks take no clause number, as they do not run with the other clauses. Several blocks
// are joined in reading order into the single handler that build_proc makes.
void ObjProc::add_abort(ActionList* actions, const yy::location&) {
    record_clause([&](std::ostream& os) { write_block(os, "@abort", actions); });
    if (!actions) return;
    abort_actions.splice(abort_actions.end(), *actions);
    delete actions;
}

void ObjProc::add_method(const std::string& name, Params p, Expression* body,
                         const yy::location& loc) {
    record_clause(
        [&](std::ostream& os) { write_body(os, "@fun_def " + name + parameters_text(p), body); });
    push_method(name, p, body, loc);
}

// Stores a method without recording text, so that an action method, already listed as "@proc_def",
// does not also list its generated function.
void ObjProc::push_method(const std::string& name, Params p, Expression* body,
                          const yy::location& loc) {
    expression_methods.push_back(take_record(name, p, body, loc));
}

// Splits the method into a function and a reaction that meet through hidden variables of the
// object. For "m(x)", the function copies $x into a hidden variable h, writes m's identifier into
// the trigger and returns v. The reaction waits for that identifier, declares a local $x, sets v
// to its own $MYSELF, copies h into $x and runs the written body. The local copy keeps a running
// body apart from the arguments of a later call.
void ObjProc::add_method(const std::string& m, Params p, ActionList* body,
                         AttributeList* attributes, const yy::location& loc) {
    record_clause([&](std::ostream& os) {
        write_block(os, "@proc_def " + m + parameters_text(p) + attributes_text(attributes), body);
    });
    if (!body) body = new ActionList;
    if (!trigger_declared) {
        hidden_vars.push_back(new Var(core, trigger_name, loc));
        trigger_declared = true;
    }
    auto* local_copies = new std::list<Var*>;
    auto* sequence = new std::list<Expression*>;
    if (p.first) {
        for (const Var* x : *p.first) {
            local_copies->push_back(x->clone());
            // The copy's name reads "$__anonymousN_x", not "$__anonymousN_$x".
            const std::string hidden = anonymous_name(x->name.substr(1), true);
            hidden_vars.push_front(new Var(core, hidden, loc));
            body->push_front(new AssignmentAction(core, x->clone(), new Var(core, hidden, loc),
                                                  nullptr, nullptr, loc));
            sequence->push_back(
                new SimpleAssignment(loc, x->clone(), core, new Var(core, hidden, loc)));
        }
    }
    const std::string v = anonymous_name(m, true);
    hidden_vars.push_front(new Var(core, v, loc));
    const UniqueIdentifier id = unique_id(m);
    // The trigger is written after the arguments are stored, because this write is what the
    // reaction waits for; earlier, the body could read the arguments of a previous call. The
    // return comes last because the reaction is what sets v.
    sequence->push_back(new SimpleAssignment(loc, new IntValue(static_cast<long>(id.number())),
                                             core, new Var(core, trigger_name, loc)));
    sequence->push_back(new ReturnExpression(new Var(core, v, loc), loc));
    push_method(m, p, new SeqExpression(sequence, loc), loc);
    delete sequence;
    Expression* condition = new BinaryExpression(noloc, BINOP_EQ, new Var(core, trigger_name, loc),
                                                 new IntValue(static_cast<long>(id.number())));
    // push_front builds the start of the body backwards: the final order is the local declaration,
    // the assignment of v, the parameter copies and then the written actions.
    body->push_front(new AssignmentAction(
        core, new Var(core, v, noloc), SpecialVariable::make_variable(core, "$MYSELF", noloc),
        new CorvDuration(static_cast<Expression*>(nullptr), RELATIVE), nullptr, noloc));
    body->push_front(new LocalDec(core, local_copies, noloc));
    delete local_copies;
    // The attributes go to a group around the body; the reaction's own record keeps none.
    if (attributes) {
        const std::string group_name = anonymous_name(m, false);
        auto* group = new Gfwd(core, &group_name, nullptr, attributes, body, nullptr, nullptr, loc);
        delete body;
        body = new ActionList{group};
    }
    ReactionRecord r;
    // Action methods are counted apart from the other clauses, so that build_proc can place them
    // first.
    r.number = action_method_counter++;
    r.condition = condition;
    r.actions = body;
    r.location = loc;
    action_methods.push_back(r);
}

void ObjProc::add_broadcast(const std::string& name, Params p, Expression* body,
                            const yy::location& loc) {
    record_clause(
        [&](std::ostream& os) { write_body(os, "@broadcast " + name + parameters_text(p), body); });
    broadcasts.push_back(take_record(name, p, body, loc));
}

void ObjProc::add_reaction(Expression* condition, AttributeList* attributes, ActionList* body,
                           Expression* end, DuringClause* timed_end, const yy::location& loc) {
    record_clause([&](std::ostream& os) {
        write_block(os, "@whenever " + condition_text(condition) + attributes_text(attributes),
                    body, ends_text(end, timed_end));
    });
    push_reaction(condition, attributes, body, end, timed_end, loc);
}

// Shares clause_counter with the locals and @init blocks, which keeps the written order among
// them. A null body becomes an empty list.
void ObjProc::push_reaction(Expression* condition, AttributeList* attributes, ActionList* body,
                            Expression* end, DuringClause* timed_end, const yy::location& loc) {
    ReactionRecord r;
    r.number = clause_counter++;
    r.condition = condition;
    r.attributes = attributes;
    r.actions = body ? body : new ActionList;
    r.end = end;
    r.timed_end = timed_end;
    r.location = loc;
    reactions.push_back(r);
}

void ObjProc::add_reaction(Expression* condition, Expression* body, Expression* end,
                           DuringClause* timed_end, const yy::location& loc) {
    record_clause([&](std::ostream& os) {
        write_body(os, "@react " + condition_text(condition) + " ->", body,
                   ends_text(end, timed_end));
    });
    auto* actions =
        new ActionList{new AssignmentAction(core, nullptr, body, nullptr, nullptr, loc)};
    push_reaction(condition, nullptr, actions, end, timed_end, loc);
}

// ---------------------------------------------------------------------------------------
// Translation
// ---------------------------------------------------------------------------------------

void ObjProc::finalize(Score* score, AttributeList* attributes, const yy::location& loc) {
    // A second call builds nothing, but it still has to release the attributes it was given.
    if (built) {
        release_attribute_list(nullptr, attributes);
        return;
    }
    if (score) score_ = score;
    attributes_source_ = attributes_text(attributes);
    // The process comes first, so that a registration through register_method_in_instance while
    // the functions are made reaches its table. The attributes' text is taken before this call
    // hands them over.
    build_proc(attributes, loc);
    build_predicate();
    for (MethodRecord& m : expression_methods)
        if (FunctionDefinition* f = make_method(m, m.name)) functions.push_back(f);
    for (MethodRecord& b : broadcasts) {
        // A broadcast becomes two functions: "ping(x)" gives the method "_signal_impl_ping(x)",
        // which holds the body, and a function "ping(x)", which calls that method on the object's
        // instances. Both need parameters and defaults, hence the clones before the originals
        // move.
        std::list<Var*> params = clones(b.params);
        std::list<Expression*> defs = clones(b.defaults);
        const std::string impl = "_signal_impl_" + b.name;
        MethodRecord implementation{impl, std::move(b.params), std::move(b.defaults), b.body,
                                    b.location};
        b.body = nullptr;
        // A moved-from list has unspecified content; clearing it makes sure that release_records
        // cannot free variables the implementation now holds.
        b.params.clear();
        b.defaults.clear();
        if (FunctionDefinition* f = make_method(implementation, impl)) functions.push_back(f);
        const std::string index = anonymous_name("_signal_idxproc", true);
        std::vector<Expression*> args{new Var(core, index, b.location)};
        for (const Var* v : params)
            args.push_back(v->clone());
        auto* call = new MethodCall(core, impl, std::move(args), {}, b.location);
        proc_t target{EnvironmentHandle(env), unique_id(object_name)};
        auto* forall = new ParForExpression(core, index, new ProcValue(target), call, b.location);
        auto* f =
            new UserFunction(env, b.name, &params, &defs, forall, b.location, true, nullptr, core);
        function_ids_.push_back(unique_id(b.name));
        functions.push_back(f);
    }
    release_records();
    compute_and_propage(score_);
}

// Empties the record before the function is made, so release_records finds nothing left in it. The
// identifier is stored only when a function results, and the callers push the function under the
// same condition, which keeps the two vectors aligned.
FunctionDefinition* ObjProc::make_method(MethodRecord& m, const std::string& name) {
    Expression* body = m.body;
    m.body = nullptr;
    std::list<Var*> params = std::move(m.params);
    std::list<Expression*> defs = std::move(m.defaults);
    m.params.clear();
    m.defaults.clear();
    UserFunction* f =
        UserFunction::make_method(env, name, &params, &defs, body, object_name, m.location);
    if (f) function_ids_.push_back(f->identifier());
    return f;
}

void ObjProc::build_proc(AttributeList* attributes, const yy::location& loc) {
    // With 2 action methods and 3 numbered clauses there are 5 slots: the methods take 0 and 1,
    // clause 0 goes to slot 2 and clause 2 to slot 4. The methods' reactions thus stand ahead of
    // an @init that may call them.
    std::vector<ActionList> slots(clause_counter + action_method_counter);
    auto reaction_of = [&](ReactionRecord& r, bool as_method) {
        auto* w = new WhenAction(
            core, nullptr, new CorvDuration(static_cast<Expression*>(nullptr), RELATIVE),
            r.condition, r.attributes, r.actions, r.end, r.timed_end, r.location);
        if (as_method) w->override_ = true;
        // Frees only the pair, since its members now belong to the WhenAction. Nulling the other
        // fields keeps release_records away from them.
        delete r.timed_end;
        r.condition = r.end = nullptr;
        r.attributes = nullptr;
        r.actions = nullptr;
        r.timed_end = nullptr;
        return w;
    };
    for (ReactionRecord& r : action_methods)
        slots[r.number].push_back(reaction_of(r, true));
    for (auto& [n, l] : ordered_clauses) {
        slots[n + action_method_counter].splice(slots[n + action_method_counter].end(), *l);
        delete l;
    }
    ordered_clauses.clear();
    for (ReactionRecord& r : reactions)
        slots[r.number + action_method_counter].push_back(reaction_of(r, false));
    ActionList body;
    body.push_back(new LocalDec(core, &hidden_vars, noloc));
    // $THISOBJ is declared and set ahead of the slots, so the clauses can read it.
    std::list<Var*> self{new Var(core, "$THISOBJ", loc)};
    body.push_back(new LocalDec(core, &self, noloc));
    body.push_back(new AssignmentAction(core, new Var(core, "$THISOBJ", loc),
                                        SpecialVariable::make_variable(core, "$MYSELF", loc),
                                        nullptr, nullptr, location));
    for (ActionList& s : slots)
        body.splice(body.end(), s);
    // Never fires: it keeps the instance alive until it is killed. The infinite delay is
    // set after construction, which refuses one written in a score.
    Action* keep_alive = new CorvAssert(core, nullptr, nullptr, new BoolValue(true), noloc);
    keep_alive->delay = CorvDuration(std::numeric_limits<double>::infinity(), ABSOLUTE);
    body.push_back(keep_alive);
    // The handler is attached as a kill attribute and made only when an @abort clause gave
    // actions. The splice leaves abort_actions empty for release_records.
    if (!abort_actions.empty()) {
        auto* handler_body = new ActionList;
        handler_body->splice(handler_body->end(), abort_actions);
        Action* handler =
            Action::make_action_from_actionlist(core, anonymous_name("obj_abort_handler", false),
                                                nullptr, nullptr, handler_body, location, true);
        attributes = writable_attributes(attributes);
        attributes->push_back(new AtKillAttribute(handler));
    }
    built = new UserProc(core, score_, object_name, &parameters, &defaults, &body, attributes,
                         location, this);
}

// The name drops the first five characters, the length of "obj::": "obj::voice" gives
// "@is_obj_voice". A name of five characters or fewer leaves the bare prefix.
void ObjProc::build_predicate() {
    const std::string fname =
        "@is_obj_" + (object_name.size() > 5 ? object_name.substr(5) : std::string());
    auto* p = new IsSomeObjPredicate(env, fname, object_name);
    function_ids_.push_back(unique_id(fname));
    functions.push_back(p);
}

// An object's own processes answer the object they belong to.
ProcDefinition* UserProc::is_obj_instance() const {
    return owner;
}

// ---------------------------------------------------------------------------------------
// Predicate
// ---------------------------------------------------------------------------------------

IsSomeObjPredicate::IsSomeObjPredicate(ScoreEnvironment* env, const std::string& function_name,
                                       const std::string& object)
    : PredefinedFunction(env, function_name, 1, false), object_name(object) {}
