/*
 * Turns pattern definitions into nested reactions that run a body of actions once a sequence of
 * notes, events and states has been matched. A sequence is first finalised, which links its
 * elements to their neighbours, gives them a shared continuation flag and binds the pattern's
 * local variables to the clauses that name them; only then can it be compiled. Compilation starts
 * at the first element, which compiles its successor before itself, so the body ends up innermost
 * and a null from any successor abandons the whole pattern. The dictionary owns the sequences and
 * finalises them when they are registered. A reaction on a pattern asks the dictionary for the
 * compiled actions while it is being constructed.
 */
#include "Tree/Patterns.h"

#include "Base/Error.h"
#include "Base/Tabulation.h"
#include "Exp/CoreAccess.h"
#include "Exp/Expressions/OperatorExpression.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Functions/FunctionBody.h"
#include "Exp/Values/Values.h"
#include "Tree/Actions/Assignments.h"
#include "Tree/Actions/Conditionals.h"
#include "Tree/Actions/Declarations.h"
#include "Tree/Actions/Group.h"
#include "Tree/Actions/Reactions.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <typeinfo>

namespace {

// Takes ownership of `given` in both cases: when the slot is already filled the newcomer is
// deleted, the first value stays and false is returned, so the caller must not touch `given`
// afterwards.
template <class T>
bool set_once(T*& slot, T* given) {
    if (slot) {
        delete given;
        return false;
    }
    slot = given;
    return true;
}

// Deletes the two bounds by hand before the clause that holds them. Null is accepted for the
// clause and for either bound.
void release_before(BeforeClause* b) {
    if (!b) return;
    delete b->first;
    delete b->second;
    delete b;
}

Expression* binop(e_binop op, Expression* l, Expression* r, const yy::location& loc = noloc) {
    return new BinaryExpression(loc, op, l, r);
}

// A declaration of one variable (taken).
Action* declaration_of(corvala_core* core, Var* v) {
    const std::list<Var*> one{v};
    return new LocalDec(core, &one, noloc);
}

// Null stands for "no condition": the other operand is returned unchanged, and two nulls give
// null. This lets a guard be built up from optional clauses without testing each one first.
Expression* and_of(Expression* a, Expression* b) {
    if (!a) return b;
    if (!b) return a;
    return binop(BINOP_AND, a, b);
}

Expression* clone_of(const Expression* e) {
    return e ? e->clone() : nullptr;
}

Expression* now() {
    return new Var(nullptr, "$NOW", noloc);
}

// Relative bounds (bound kind 3) are measured against this variable, the other dated bounds
// against `$NOW`. A deadline and the test against it must use the same one of the two.
Expression* rnow() {
    return new Var(nullptr, "$RNOW", noloc);
}

// Moves the actions out of `back` and then deletes the emptied list, so `back` is consumed but the
// actions live on in `list`. A null `back` adds nothing.
void append(ActionList& list, ActionList* back) {
    if (!back) return;
    list.splice(list.end(), *back);
    delete back;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Clause set
// ---------------------------------------------------------------------------------------

OptPattern::~OptPattern() {
    // Frees only the clauses that no element took: the element constructors null the fields they
    // move out, so nothing is deleted twice.
    delete value;
    delete during;
    delete where;
    delete start;
    delete stop;
    delete duration;
    release_before(before);
}

// Here, as in the setters that follow, false means the clause had already been given; the first
// one is kept and the repeated one has been deleted.
bool OptPattern::set_value(Expression* e) {
    return set_once(value, e);
}
bool OptPattern::set_during(Expression* e) {
    return set_once(during, e);
}
bool OptPattern::set_where(Expression* e) {
    return set_once(where, e);
}
bool OptPattern::set_start(Expression* e) {
    return set_once(start, e);
}
bool OptPattern::set_stop(Expression* e) {
    return set_once(stop, e);
}
bool OptPattern::set_duration(CorvDuration* d) {
    return set_once(duration, d);
}
// Does not go through `set_once`, because a refused clause needs `release_before` to free its two
// bounds as well.
bool OptPattern::set_before(BeforeClause* b) {
    if (before) {
        release_before(b);
        return false;
    }
    before = b;
    return true;
}

// ---------------------------------------------------------------------------------------
// Elements
// ---------------------------------------------------------------------------------------

APattern::APattern(const std::list<Var*>& w, OptPattern& clauses, const yy::location& loc)
    : core(clauses.core), location(loc), watched(w), start_exp(clauses.start), where(clauses.where),
      value_exp(clauses.value) {
    // The pointers now belong to the element. They are nulled here so that the destructor of the
    // clause set does not free them too.
    clauses.start = clauses.where = clauses.value = nullptr;
    set_before(clauses.before);
    clauses.before = nullptr;
}

// `next`, `previous`, `refractory` and `last_match_var` are left alone: they are borrowed from the
// sequence, which deletes what they point to. The continuation variable is a private clone and is
// freed here.
APattern::~APattern() {
    for (Var* v : watched)
        delete v;
    delete start_exp;
    delete start_var;
    delete continue_var;
    delete where;
    release_before(before);
    delete value_exp;
    delete value_var;
}

// Classifies the bound: 0 for none, 1 for a number of firings, 2 for a date, 3 for a date in
// relative units. A count wins if both bounds are present.
int APattern::bkind_from_te(const BeforeClause* b) {
    if (!b) return 0;
    if (b->second) return 1;
    if (!b->first) return 0;
    return b->first->unit == RELATIVE ? 3 : 2;
}

// Keeps `bound_kind` in step with the clause. Passing null removes the clause and resets the kind
// to 0.
void APattern::set_before(BeforeClause* b) {
    release_before(before);
    before = b;
    bound_kind = bkind_from_te(b);
}

bool APattern::refuse(const std::string& message) const {
    error_location("Bad pattern definition", location);
    CORVALA_ERROR("%s", message.c_str());
    return false;
}

// A local can be bound once only, since a match removes it from the list. For example, with local
// x, a first note with value x binds the pitch to x; a second note with value x finds no such
// local left, keeps x as an expression and so requires its pitch to equal the first. The returned
// clone belongs to the caller; the erased entry is not deleted, because the sequence still owns
// it.
Var* APattern::consume_local(std::list<Var*>& locals, const Expression* e) {
    if (!e) return nullptr;
    for (auto it = locals.begin(); it != locals.end(); ++it) {
        if (**it == *e) {
            Var* bound = (*it)->clone();
            locals.erase(it);
            return bound;
        }
    }
    return nullptr;
}

bool APattern::finalize(std::list<Var*>& locals) {
    return finalize_common(locals);
}

// Binds the value clause first, then the start clause, and hands the locals that remain to the
// next element. `finalized` becomes true only when the rest of the chain succeeds as well, so the
// first element's result speaks for the whole sequence.
bool APattern::finalize_common(std::list<Var*>& locals) {
    finalized = false;
    // The bound limits how long to wait after the preceding element, so it has no meaning on the
    // first one.
    if (before && !previous) return refuse("First event in a pattern cannot have a temporal scope");
    if (value_exp) {
        if (watched.size() > 1)
            return refuse("Can watch only one variable in presence of a value clause");
        if (Var* v = consume_local(locals, value_exp)) {
            delete value_var;
            value_var = v;
            delete value_exp;
            value_exp = nullptr;
        }
    }
    // Unlike a value, a start date has to name a local that is still unbound; any other expression
    // is refused instead of being kept as a test.
    if (start_exp) {
        Var* v = consume_local(locals, start_exp);
        if (!v) {
            refuse("To constraint the start date in a pattern use a local variable and put the "
                   "condition in a where clause");
            CORVALA_ERROR("Cowardly refuse to compile a fixed start date in a pattern.");
            return false;
        }
        delete start_var;
        start_var = v;
        delete start_exp;
        start_exp = nullptr;
    }
    finalized = next ? next->finalize(locals) : true;
    return finalized;
}

std::ostream& APattern::show_before(std::ostream& os) const {
    if (!before) return os;
    os << tab << "BEFORE [";
    if (before->second)
        os << *before->second << " #";
    else if (before->first)
        before->first->show(os);
    return os << "]\n  ";
}

std::ostream& APattern::show_start(std::ostream& os) const {
    // A generated name is not printed, since it never appeared in the definition.
    if (start_exp) return os << " start (" << *start_exp << ")";
    if (start_var && !is_an_anonymous_name(start_var->name)) os << " start " << start_var->name;
    return os;
}

std::ostream& APattern::show_watched(std::ostream& os) const {
    bool first = true;
    for (const Var* v : watched) {
        if (!first) os << ", ";
        first = false;
        os << v->name;
    }
    return os;
}

// Writes its own indentation and then breaks the line, leaving the cursor indented for the
// element's keyword. Without a clause it writes nothing, and the caller must supply the tab.
std::ostream& APattern::show_source_before(std::ostream& os) const {
    if (!before) return os;
    os << tab << "before [";
    if (before->second)
        os << *before->second << " #";
    else if (before->first)
        before->first->show(os);
    return os << "]\n" << tab << "  ";
}

std::ostream& APattern::show_source_value(std::ostream& os) const {
    if (value_exp) return os << " value (" << *value_exp << ")";
    if (value_var) os << " value " << value_var->name;
    return os;
}

std::ostream& APattern::show_source_start(std::ostream& os, const char* keyword) const {
    if (start_var && !is_an_anonymous_name(start_var->name))
        os << " " << keyword << " " << start_var->name;
    return os;
}

Var* APattern::var(const std::string& name) const {
    return new Var(core, name, location);
}

Var* APattern::copy(const Var* v) const {
    return v ? v->clone() : nullptr;
}

Action* APattern::assign(Var* target, Expression* value) const {
    return new AssignmentAction(core, target, value, nullptr, nullptr, location);
}

// A state, or an element watching several variables, compares each variable with itself: the
// condition names the variables without testing a particular value. Watching a and b gives (b ==
// b) && (a == a). An event or note on one variable compares it with the value clause if there is
// one, so a pitch of 6000 gives $PITCH == 6000.
Expression* APattern::when_condition() const {
    Expression* c = nullptr;
    if (is_state() || watched.size() > 1) {
        for (const Var* v : watched) {
            Expression* self = binop(BINOP_EQ, copy(v), copy(v));
            c = c ? binop(BINOP_AND, self, c) : self;
        }
    } else if (!watched.empty()) {
        const Var* w = watched.front();
        c = binop(BINOP_EQ, copy(w), value_exp ? value_exp->clone() : copy(w));
    }
    // Later elements stop reacting once the last one has lowered the flag. The first element
    // cannot test it, because the flag is declared inside that element's own reaction.
    if (previous && c) c = binop(BINOP_AND, copy(continue_var), c);
    return c;
}

// Works by pushing to the front, so the final order is the reverse of the code: the continuation
// flag, then the start date, then the value. Callers must place the declarations ahead of the
// assignments.
void APattern::internal_vars(std::list<Var*>& decls, ActionList& assigns) const {
    if (value_var && !watched.empty()) {
        decls.push_front(copy(value_var));
        assigns.push_front(assign(copy(value_var), copy(watched.front())));
    }
    if (start_var) {
        decls.push_front(copy(start_var));
        assigns.push_front(assign(copy(start_var), now()));
    }
    // Only the first element declares the flag; the reactions nested in it see the same variable.
    // Declared in the reaction's body, it is new at each firing, so each attempted match has its
    // own flag.
    if (!previous) {
        decls.push_front(copy(continue_var));
        // In a pattern of one element nothing tests the flag, so it needs no initial value.
        if (next) assigns.push_front(assign(copy(continue_var), new BoolValue(true)));
    }
}

Expression* APattern::refractory_condition() const {
    // R < 0 || ($NOW - R) >= refractory: before R is updated, so that the last completed
    // match is the one the gap is measured from.
    return binop(
        BINOP_OR, binop(BINOP_LT, copy(last_match_var), new FloatValue(0.0)),
        binop(BINOP_GE, binop(BINOP_MINUS, now(), copy(last_match_var)), clone_of(refractory)));
}

// Wraps only the first element, and only when a refractory time exists. The date is declared
// outside the outermost reaction so that it survives from one match to the next; -1 means no match
// yet. The declaration is pushed last to come first.
ActionList* APattern::localise_refractory(ActionList* result) const {
    if (previous || !last_match_var || !result) return result;
    result->push_front(assign(copy(last_match_var), new FloatValue(-1.0)));
    result->push_front(declaration_of(core, copy(last_match_var)));
    return result;
}

// The first element has no end and keeps reacting. A later one ends after its own bound or,
// lacking one, after a count of one, so it must match at the next firing.
DuringClause* APattern::timed_end() const {
    if (!previous) return nullptr;
    if (before) {
        auto* d = new DuringClause(before->first ? new CorvDuration(*before->first) : nullptr,
                                   clone_of(before->second));
        return d;
    }
    return new DuringClause(nullptr, new IntValue(1));
}

// ---------------------------------------------------------------------------------------
// Sequence
// ---------------------------------------------------------------------------------------

namespace {
// The sequence has no clauses of its own, but the base constructor needs a set to take from. It
// moves out only nulls, so one empty instance per thread can be reused; just the core has to be
// set on each call.
OptPattern& no_clauses(corvala_core* core) {
    thread_local OptPattern empty(nullptr);
    empty.core = core;
    return empty;
}
} // namespace

PatSequence::PatSequence(corvala_core* c, const std::list<Var*>* given, Expression* refr,
                         APattern* first, const yy::location& loc)
    : APattern({}, no_clauses(c), loc), refractory_exp(refr) {
    if (first) elements.push_back(first);
    // Copies the pointers, not the variables: the sequence deletes the variables later, while the
    // list object stays with the caller.
    if (given) locals = *given;
}

PatSequence::~PatSequence() {
    for (APattern* e : elements)
        delete e;
    for (Var* v : locals)
        delete v;
    delete refractory_exp;
    delete last_match;
}

void PatSequence::push(APattern* element) {
    if (element) elements.push_back(element);
}

// The list passed in is ignored, since a sequence binds only its own locals. Links and borrowed
// pointers are set again for all elements before the first one is finalised, because the checks on
// each element read `previous` and `next`.
bool PatSequence::finalize(std::list<Var*>&) {
    finalized = false;
    if (elements.empty()) return false;
    delete continue_var;
    // One generated name serves the whole sequence. Each element receives a clone it owns, and the
    // shared name is what makes the nested reactions refer to the same flag.
    continue_var = new Var(core, anonymous_name("continue_matching", true), location);
    for (size_t j = 0; j < elements.size(); ++j) {
        APattern* e = elements[j];
        delete e->continue_var;
        e->continue_var = continue_var->clone();
        e->next = j + 1 < elements.size() ? elements[j + 1] : nullptr;
        e->previous = j > 0 ? elements[j - 1] : nullptr;
        // Cleared for every element because only the ends use them: the first element declares the
        // date of the last match, and the last one tests and updates it. In a sequence of one
        // element, both roles fall to it.
        e->refractory = nullptr;
        e->last_match_var = nullptr;
    }
    APattern* last = elements.back();
    last->refractory = refractory_exp;
    if (refractory_exp) {
        delete last_match;
        last_match = new Var(core, anonymous_name("last_matching_time", true), location);
        elements.front()->last_match_var = last_match;
        last->last_match_var = last_match;
    }
    // The working list holds the locals themselves: binding takes copies of them.
    std::list<Var*> working(locals.begin(), locals.end());
    finalized = elements.front()->finalize(working);
    return finalized;
}

// Consumes `body`, and returns null when the sequence is empty or an element cannot be compiled.
// The sequence must have been finalised before, since the elements rely on their links and on the
// continuation variable.
ActionList* PatSequence::compile(ActionList* body) {
    if (elements.empty()) {
        delete body;
        return nullptr;
    }
    return elements.front()->compile(body);
}

// The inspection form and the source form differ only in the keyword's case.
void PatSequence::show_locals(std::ostream& os, const char* keyword) const {
    if (locals.empty()) return;
    os << tab << keyword << " ";
    bool first = true;
    for (const Var* v : locals) {
        if (!first) os << ", ";
        first = false;
        os << v->name;
    }
    os << "\n";
}

std::ostream& PatSequence::show(std::ostream& os) const {
    // The name is empty until the dictionary registers the sequence, and again after a later
    // definition takes the name over.
    os << tab << "@pattern_def " << (name.empty() ? "???" : name);
    if (verbose(core) > 0 && location.begin.line > 0) os << "\t; line " << location.begin.line;
    os << "\n" << tab << " {\n";
    tab += 1;
    if (refractory_exp) os << tab << "@refractory " << *refractory_exp << "\n";
    show_locals(os, "@Local");
    for (const APattern* e : elements)
        e->show(os);
    tab -= 1;
    return os << tab << "}\n";
}

std::ostream& PatSequence::show_source(std::ostream& os) const {
    os << tab << "@pattern_def " << name << " {\n";
    tab += 1;
    show_locals(os, "@local");
    if (refractory_exp) os << tab << "@refractory " << *refractory_exp << "\n";
    for (const APattern* e : elements) {
        // An element with a before clause writes its own indentation through `show_source_before`;
        // for the others it is written here.
        if (e->before)
            e->show_source(os);
        else
            e->show_source(os << tab);
    }
    tab -= 1;
    return os << tab << "}\n";
}

// ---------------------------------------------------------------------------------------
// Note and event
// ---------------------------------------------------------------------------------------

PatNote::PatNote(OptPattern& clauses, const yy::location& loc)
    : APattern({new Var(clauses.core, "$PITCH", loc)}, clauses, loc), duration_exp(clauses.during) {
    clauses.during = nullptr;
}

PatNote::~PatNote() {
    delete duration_exp;
    delete duration_var;
}

// The duration has first claim on a local, ahead of the value and start clauses. If it names none,
// it stays an expression and becomes a test on `$DURATION` at compilation.
bool PatNote::finalize(std::list<Var*>& locals) {
    if (Var* v = consume_local(locals, duration_exp)) {
        delete duration_var;
        duration_var = v;
        delete duration_exp;
        duration_exp = nullptr;
    }
    return finalize_common(locals);
}

// Wraps the already compiled remainder in one reaction. For two events A and B with body S and no
// other clause, the result reads: whenever (A == A) { local c; c := true; whenever (c && B == B) {
// c := false; S } during one firing }. Takes `body` and returns a new list, or null if a later
// element failed.
ActionList* APattern::compile_event_element(ActionList* body, const Var* duration_var,
                                            const Expression* duration_exp) {
    if (next && !(body = next->compile(body))) return nullptr;
    Expression* condition = when_condition();
    std::list<Var*> decls;
    auto* reaction_body = new ActionList;
    internal_vars(decls, *reaction_body);
    if (duration_var) {
        decls.push_back(copy(duration_var));
        reaction_body->push_back(assign(copy(duration_var), var("$DURATION")));
    }
    // Added last but placed in front, so the variables exist before the assignments that fill
    // them.
    if (!decls.empty()) reaction_body->push_front(new LocalDec(core, &decls, location));
    // The guard is tested inside the reaction, after the value, start and duration variables have
    // been assigned, which is why a where clause can refer to them. It combines the duration test,
    // the where clause and the refractory gate.
    Expression* guard = clone_of(where);
    if (duration_exp)
        guard = and_of(binop(BINOP_EQ, var("$DURATION"), duration_exp->clone()), guard);
    if (!next) {
        // Completing the match lowers the flag before the user's actions run. As this sits inside
        // the guard, a rejected candidate leaves the flag up.
        body->push_front(assign(copy(continue_var), new BoolValue(false)));
        if (last_match_var) {
            // The gate is tested before the date of the last match moves, so a match
            // completes only once the refractory time has passed since the previous one.
            body->push_front(assign(copy(last_match_var), now()));
            if (refractory) guard = and_of(guard, refractory_condition());
        }
    }
    if (guard) {
        auto* guarded = new ActionList;
        guarded->push_back(
            new ConditionalAction(core, nullptr, nullptr, guard, body, nullptr, location));
        body = guarded;
    }
    append(*reaction_body, body);
    DuringClause* end = timed_end();
    auto* reaction = new WhenAction(core, nullptr, nullptr, condition, nullptr, reaction_body,
                                    nullptr, end, location);
    delete end;
    auto* result = new ActionList{reaction};
    return localise_refractory(result);
}

ActionList* PatEvent::compile(ActionList* body) {
    return compile_event_element(body, nullptr, nullptr);
}

std::ostream& PatEvent::show(std::ostream& os) const {
    show_before(os);
    os << tab << "EVENT ";
    show_watched(os);
    show_start(os);
    if (where) os << " where " << *where;
    return os << "\n";
}

std::ostream& PatEvent::show_source(std::ostream& os) const {
    show_source_before(os) << "event ";
    show_watched(os);
    show_source_value(os);
    show_source_start(os, "at");
    if (where) os << " where (" << *where << ")";
    return os << "\n";
}

ActionList* PatNote::compile(ActionList* body) {
    return compile_event_element(body, duration_var, duration_exp);
}

std::ostream& PatNote::show(std::ostream& os) const {
    show_before(os);
    os << tab << "NOTE";
    if (value_exp)
        os << " (" << *value_exp << ")";
    else if (value_var)
        os << " " << value_var->name;
    if (duration_exp)
        os << " (" << *duration_exp << ")";
    else if (duration_var)
        os << " " << duration_var->name;
    show_start(os);
    if (where) os << " where " << *where;
    return os << "\n";
}

PatEvent::PatEvent(const std::list<Var*>& w, OptPattern& clauses, const yy::location& loc)
    : APattern(w, clauses, loc) {}

// ---------------------------------------------------------------------------------------
// States
// ---------------------------------------------------------------------------------------

PatState::PatState(const std::list<Var*>& w, OptPattern& clauses, const yy::location& loc)
    : APattern(w, clauses, loc), stop_exp(clauses.stop), duration(clauses.duration) {
    clauses.stop = nullptr;
    clauses.duration = nullptr;
    // Prepares one expression to clone for every form of duration: the duration's own expression
    // or, when it has none, its evaluated number as a constant.
    if (duration) {
        duration_exp = duration->as_expression();
        if (!duration_exp) duration_exp = new FloatValue(duration->eval());
    }
}

PatState::~PatState() {
    delete stop_exp;
    delete stop_var;
    delete duration;
    delete duration_exp;
}

bool PatState::finalize(std::list<Var*>& locals) {
    return finalize_state(locals) && finalize_common(locals);
}

// Runs before the common part, so the stop date claims its local before the value and start
// clauses do. As with the start date, anything but an unbound local is refused.
bool PatState::finalize_state(std::list<Var*>& locals) {
    finalized = false;
    if (stop_exp) {
        Var* v = consume_local(locals, stop_exp);
        if (!v) {
            refuse("To constraint the stop date in a pattern use a local variable and put the "
                   "condition in a where clause");
            CORVALA_ERROR("Cowardly refuse to compile a fixed stop date in a pattern.");
            return false;
        }
        delete stop_var;
        stop_var = v;
        delete stop_exp;
        stop_exp = nullptr;
    }
    // These two clauses supply the condition that decides whether the state holds, so at least one
    // must be given.
    if (!where && !value_exp)
        return refuse("a State pattern must have either a guard or a constraint on the value of "
                      "its watched variable");
    return true;
}

ActionList* PatState::compile(ActionList* body) {
    // A later state without its own bound lives for two firings of its reaction.
    const bool lent = previous && !before;
    // Lends a count for the duration of the compilation, so that `compile_state` finds a counted
    // bound to build the halt test from.
    if (lent) {
        before = new BeforeClause(nullptr, new IntValue(2));
        bound_kind = 1;
    }
    ActionList* result = duration ? compile_with_duration(body) : compile_unbounded(body);
    // Frees the lent clause and puts `bound_kind` back to 0, so printing shows no bound the
    // definition did not have and another compilation starts from the same state.
    if (lent) set_before(nullptr);
    return result;
}

// Without a duration the match completes when the state stops holding, so the body goes to the
// else branch of the reaction. It runs only if the state had begun, that is if the recorded start
// is not negative.
ActionList* PatState::compile_unbounded(ActionList* body) {
    started_var.reset(var(anonymous_name("started", true)));
    halt_var.reset();
    if (next && !(body = next->compile(body))) return nullptr;
    if (!next) {
        body->push_front(assign(copy(continue_var), new BoolValue(false)));
        if (last_match_var) {
            body->push_front(assign(copy(last_match_var), now()));
            // The gate encloses the update of the last match along with the body, so a rejected
            // match does not restart the refractory time.
            Expression* gate = refractory ? refractory_condition() : nullptr;
            if (gate) {
                auto* gated = new ActionList;
                gated->push_back(
                    new ConditionalAction(core, nullptr, nullptr, gate, body, nullptr, location));
                body = gated;
            }
        }
    }
    // Only a later element has a halt flag: it is the until condition of its reaction. The first
    // element leaves the pointer null and its reaction has no such condition.
    if (previous) {
        halt_var.reset(var(anonymous_name("halt", true)));
        body->push_front(assign(copy(halt_var.get()), new BoolValue(true)));
    }
    auto* y = new ActionList;
    y->push_back(new ConditionalAction(
        core, nullptr, nullptr, binop(BINOP_GE, copy(started_var.get()), new FloatValue(0.0)), body,
        nullptr, location));
    return localise_refractory(compile_state(nullptr, y));
}

// With a duration the body is delayed, and on waking it checks that the state has held without a
// break. If the state begins at 10 with duration 2, the local start and the shared start are both
// 10, and at 12 the test 10 >= 10 passes. If it stops at 11 and resumes at 11.5, the shared start
// is 11.5 and 10 >= 11.5 fails; if it has not resumed, the shared start is -1 and the first test
// fails.
ActionList* PatState::compile_with_duration(ActionList* body) {
    made_start.reset(start_var ? nullptr : var(anonymous_name("start", true)));
    started_var.reset(var(anonymous_name("started", true)));
    halt_var.reset();
    if (next) {
        if (!(body = next->compile(body))) return nullptr;
    } else {
        body->push_front(assign(copy(continue_var), new BoolValue(false)));
        if (last_match_var) body->push_front(assign(copy(last_match_var), now()));
    }
    if (previous) {
        halt_var.reset(var(anonymous_name("halt", true)));
        body->push_front(assign(copy(halt_var.get()), new BoolValue(true)));
    }
    duration_var.reset(var(anonymous_name("duration", true)));
    Expression* check =
        binop(BINOP_AND, binop(BINOP_GE, copy(started_var.get()), new FloatValue(0.0)),
              binop(BINOP_GE, copy(start_or_made()), copy(started_var.get())));
    // Tested when the delay expires, like the rest of the check, and before the body moves the
    // date of the last match.
    if (!next && last_match_var && refractory)
        check = binop(BINOP_AND, check, refractory_condition());
    auto* x = new ActionList;
    x->push_back(new ConditionalAction(core,
                                       new CorvDuration(copy(duration_var.get()), duration->unit),
                                       nullptr, check, body, nullptr, location));
    return localise_refractory(compile_state(x, nullptr));
}

// Exactly one of `x` (delayed body, for the then branch) and `y` (body run on leaving the state,
// for the else branch) is given, and it is consumed. Variables that must last between firings,
// such as the state's start, the bound, the counter and the halt flag, are declared outside the
// reaction; the others belong to one firing. The named variables here are only models: what goes
// into the result are copies.
ActionList* PatState::compile_state(ActionList* x, ActionList* y) {
    const Var* s = started_var.get();
    const Var* h = halt_var.get();
    const Var* d = duration ? duration_var.get() : nullptr;
    Owned<Var> t, c;
    // 1. Outer declarations and their initial values.
    std::list<Var*> outer{copy(s)};
    ActionList inits;
    // A negative start means the state does not hold; the tests against 0.0 elsewhere depend on
    // this marker.
    inits.push_back(assign(copy(s), new FloatValue(-1.0)));
    if (previous) {
        t.reset(var(anonymous_name("tscope", true)));
        outer.push_back(copy(t.get()));
        if (bound_kind == 1) {
            c.reset(var(anonymous_name("cpt", true)));
            outer.push_back(copy(c.get()));
            inits.push_back(assign(copy(t.get()), clone_of(before->second)));
            // The counter is raised at the beginning of every firing, so starting from -1 makes
            // the first firing number 0. With a limit of 2 it reads 0, 1, then 2, where the halt
            // test 2 >= 2 first succeeds.
            inits.push_back(assign(copy(c.get()), new IntValue(-1)));
        } else if (before && before->first) {
            // The bound is turned into a deadline once, when the reaction is set up: a bound of 3
            // set up at 10 gives 13. `update_h` later compares it with the same clock.
            Expression* origin = bound_kind == 2 ? now() : rnow();
            inits.push_back(
                assign(copy(t.get()), binop(BINOP_PLUS, origin, before->first->as_expression())));
        }
        outer.push_back(copy(h));
        inits.push_back(assign(copy(h), new BoolValue(false)));
    }
    // 2. The halt expression and the update of H.
    Action* count_incr = nullptr;
    if (h && c)
        count_incr = assign(copy(c.get()), binop(BINOP_PLUS, copy(c.get()), new IntValue(1)));
    // Builds the assignment that sets the halt flag once the counter or the clock has reached the
    // bound. It yields null for a first element, which has no flag.
    auto update_h = [&]() -> Action* {
        if (!h) return nullptr;
        Expression* halt = c ? binop(BINOP_GE, copy(c.get()), copy(t.get()))
                             : binop(BINOP_GE, bound_kind == 2 ? now() : rnow(), copy(t.get()));
        return assign(copy(h), halt);
    };
    // 3, 4. Inner declarations and assignments, made afresh at each firing.
    std::list<Var*> inner;
    ActionList inner_assigns;
    // The duration is evaluated once per firing and comes first, because the stop date below is
    // computed from it.
    if (d) {
        inner.push_back(copy(d));
        inner_assigns.push_back(assign(copy(d), clone_of(duration_exp)));
    }
    const Var* start = start_or_made();
    // When the body runs on leaving the state, the start lies in an earlier firing and is read
    // back from the shared variable: a state held from 10 to 14 gives start 10 at the firing of
    // 14. If the state is not yet running, or the body is delayed, the current date is taken. This
    // has to precede the main conditional, which may reset the shared start.
    if (start) {
        inner.push_back(copy(start));
        Expression* date =
            y ? static_cast<Expression*>(new IfExpression(
                    binop(BINOP_GE, copy(s), new FloatValue(0.0)), copy(s), now(), true, noloc))
              : now();
        inner_assigns.push_back(assign(copy(start), date));
    }
    // A delayed body completes after the duration, so its stop date is set ahead: 10 plus 2 gives
    // 12. Otherwise the firing that leaves the state is itself the stop.
    if (stop_var) {
        inner.push_back(copy(stop_var));
        inner_assigns.push_back(
            assign(copy(stop_var), d ? binop(BINOP_PLUS, now(), copy(d)) : now()));
    }
    // 5. Then: the state begins (or goes on) to hold.
    auto* then_list = new ActionList;
    {
        // Recorded only on entry; further firings while the state holds keep the original date.
        auto* begin = new ActionList{assign(copy(s), now())};
        then_list->push_back(new ConditionalAction(core, nullptr, nullptr,
                                                   binop(BINOP_LT, copy(s), new FloatValue(0.0)),
                                                   begin, nullptr, location));
    }
    if (x) {
        // A first element declares the continuation flag at the head of the branch and raises it
        // before the delayed actions are appended.
        if (!previous) {
            then_list->push_front(declaration_of(core, copy(continue_var)));
            if (next) then_list->push_back(assign(copy(continue_var), new BoolValue(true)));
        }
        append(*then_list, x);
    }
    // 6. Else: the state stops holding.
    auto* else_list = new ActionList;
    if (y) {
        if (!previous) {
            else_list->push_back(declaration_of(core, copy(continue_var)));
            else_list->push_back(assign(copy(continue_var), new BoolValue(true)));
        }
        append(*else_list, y);
        // For a body run on leaving, the bound is checked only in this branch, so a state still
        // holding when its bound passes is not cut short here.
        if (h) else_list->push_back(update_h());
    }
    // Must come after `y`, which tests this variable to know that the state had begun. Reset
    // earlier, the body would never run.
    else_list->push_back(assign(copy(s), new FloatValue(-1.0)));
    // 7. The main conditional.
    Expression* holds = and_of(clone_of(value_exp), clone_of(where));
    auto* main_if =
        new ConditionalAction(core, nullptr, nullptr, holds, then_list, else_list, location);
    // 8. The reaction body.
    auto* body = new ActionList;
    if (!inner.empty()) body->push_back(new LocalDec(core, &inner, noloc));
    if (count_incr) body->push_back(count_incr);
    append(*body, new ActionList(std::move(inner_assigns)));
    // With a duration the bound is checked at every firing, whether or not the state holds.
    if (x && h) body->push_back(update_h());
    body->push_back(main_if);
    // 9. The reaction, seen at once when the state already holds.
    auto* attributes = new AttributeList{new ImmediateAttribute};
    auto* reaction = new WhenAction(core, nullptr, nullptr, when_condition(), attributes, body,
                                    h ? copy(h) : nullptr, nullptr, location);
    // 10. The result.
    auto* result = new ActionList;
    result->push_back(new LocalDec(core, &outer, noloc));
    append(*result, new ActionList(std::move(inits)));
    result->push_back(reaction);
    return result;
}

std::ostream& PatState::show_state_tail(std::ostream& os) const {
    show_start(os);
    if (stop_exp)
        os << " stop (" << *stop_exp << ")";
    else if (stop_var)
        os << " stop " << stop_var->name;
    if (duration) {
        os << " duration (";
        duration->show(os);
        os << ")";
    }
    if (where) os << " where " << *where;
    return os << "\n";
}

std::ostream& PatState::show(std::ostream& os) const {
    show_before(os);
    os << tab << "STATE ";
    show_watched(os);
    if (value_exp)
        os << " value (" << *value_exp << ")";
    else if (value_var)
        os << " value " << value_var->name;
    return show_state_tail(os);
}

PatNoEvent::PatNoEvent(const std::list<Var*>& w, OptPattern& clauses, const yy::location& loc)
    : PatState(w, clauses, loc) {}

// Refuses what cannot be combined with an absence: a before clause, or a variable that the next
// element watches too. The remaining checks and bindings are those of a state.
bool PatNoEvent::finalize(std::list<Var*>& locals) {
    finalized = false;
    if (before) return refuse("No Before clause in a NoEvent pattern");
    if (next) {
        for (const Var* v : watched)
            for (const Var* w : next->watched)
                if (v->name == w->name)
                    return refuse("Variable in a NoEvent is also watched by the next pattern '" +
                                  v->name + "'");
    }
    // Supplies a default guard, since a state without a guard or value is refused. Watching a and
    // b gives (b && a).
    if (!where && !value_exp && !watched.empty()) {
        auto it = watched.begin();
        Expression* conj = copy(*it);
        for (++it; it != watched.end(); ++it)
            conj = binop(BINOP_AND, copy(*it), conj, (*it)->scloc());
        where = conj;
    }
    return PatState::finalize(locals);
}

// Consumes the body and answers null. The preceding elements pass the null on, so a sequence
// containing this element yields no reaction and `compile_pattern` reports the error.
ActionList* PatNoEvent::compile(ActionList* body) {
    delete body;
    return nullptr;
}

std::ostream& PatNoEvent::show(std::ostream& os) const {
    os << tab << "NoEvent ";
    show_watched(os) << " ";
    return show_state_tail(os);
}

namespace {
// The pitch as the note's first word reads it: a variable, a number or a pitch name. The
// reading takes numbers below 128 as MIDI note numbers, so a pitch below 128 midicents is
// written in hundredths, and reads no minus sign, so a negative pitch is written as a
// name, with cents below C0: only the positional form can carry a duration after it.
bool positional_pitch(const APattern& note, std::string& text) {
    // A bound local takes precedence: its name is written where the pitch would stand.
    if (note.value_var) {
        text = note.value_var->name;
        return true;
    }
    // A variable that is no local of the pattern stays an expression; it is read as one.
    if (const Expression* e = note.value_exp;
        e && (typeid(*e) == typeid(Var) || typeid(*e) == typeid(SpecialVariable))) {
        text = static_cast<const Var*>(e)->name;
        return true;
    }
    const TaggedValue* v = note.value_exp ? note.value_exp->is_value() : nullptr;
    if (!v || !v->is_numeric()) return false;
    const double pitch = v->get_double();
    std::ostringstream os;
    if (pitch < 0.0) {
        constexpr double c0 = 1200.0;
        // Only whole numbers can be written as cents after the name, and the lower limit keeps the
        // conversion to an integer in range. Other negative pitches fall back to the value clause.
        if (pitch != std::floor(pitch) || pitch < -1e15) return false;
        // C0 stands at 1200 midicents, so the offset is the pitch minus 1200: -100 is written
        // C0-1300.
        os << "C0" << static_cast<long long>(pitch - c0);
    } else if (pitch < 128.0) {
        // A pitch of 50 midicents is written 0.5.
        os << pitch / 100.0;
    } else {
        os << *note.value_exp;
    }
    text = os.str();
    return true;
}
} // namespace

std::ostream& PatNote::show_source(std::ostream& os) const {
    show_source_before(os) << "note";
    std::string pitch;
    const bool positional = positional_pitch(*this, pitch);
    if (positional) os << " " << pitch;
    if (positional && duration_var)
        os << " " << duration_var->name;
    else if (positional && duration_exp)
        os << " " << *duration_exp;
    if (!positional) show_source_value(os);
    show_source_start(os, "at");
    if (where) os << " where (" << *where << ")";
    return os << "\n";
}

std::ostream& PatState::show_source_state_tail(std::ostream& os) const {
    if (duration) {
        os << " during ";
        duration->show(os);
    }
    show_source_start(os, "start");
    if (stop_var) os << " stop " << stop_var->name;
    if (where) os << " where (" << *where << ")";
    return os << "\n";
}

std::ostream& PatState::show_source(std::ostream& os) const {
    show_source_before(os) << "state ";
    show_watched(os);
    return show_source_state_tail(os);
}

// Needs no before clause, since finalisation refuses one, and no indentation, since the sequence
// has just written it.
std::ostream& PatNoEvent::show_source(std::ostream& os) const {
    os << "noevent ";
    show_watched(os);
    return show_source_state_tail(os);
}

// ---------------------------------------------------------------------------------------
// Dictionary
// ---------------------------------------------------------------------------------------

bool PatternDictionary::make(const std::string& name, PatSequence* sequence,
                             const yy::location& loc) {
    if (!sequence) return false;
    // Ownership is taken before finalisation, so a refused sequence is also freed by the
    // dictionary. It is not entered by name, and an earlier definition of that name stays in
    // force.
    owned_.emplace_back(sequence);
    std::list<Var*> none;
    if (!sequence->finalize(none)) {
        CORVALA_ERROR("Bad pattern definition");
        error_location("pattern definition", loc);
        return false;
    }
    auto it = by_name_.find(name);
    // The replaced sequence loses its name but stays alive in `owned_`, because reactions built on
    // it keep a plain pointer to it.
    if (it != by_name_.end()) it->second->name.clear();
    sequence->name = name;
    by_name_[name] = sequence;
    return true;
}

PatSequence* PatternDictionary::definition(const std::string& name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
}

ActionList* PatternDictionary::compile_pattern(const std::string& name, ActionList* body,
                                               const yy::location& loc) const {
    PatSequence* p = definition(name);
    if (!p) {
        CORVALA_ERROR("Non existent pattern '%s'", name.c_str());
        error_location("in whenever", loc);
        return nullptr;
    }
    // Compilation consumes the list it receives, so it gets a copy. The copy holds the same action
    // pointers: after success the actions are reachable from both the compiled tree and the
    // caller's list. A null body counts as an empty one.
    ActionList* result = p->compile(new ActionList(body ? *body : ActionList()));
    if (!result) {
        CORVALA_ERROR("Cannot compile pattern '%s'", name.c_str());
        error_location("in whenever", loc);
    }
    return result;
}

// Pointers obtained from `definition` are invalid from here on, including those held by reactions
// on a pattern.
void PatternDictionary::clear() {
    by_name_.clear();
    owned_.clear();
}

std::ostream& PatternDictionary::show(std::ostream& os) const {
    for (const auto& [name, p] : by_name_)
        p->show(os);
    return os;
}

// ---------------------------------------------------------------------------------------
// Reaction on a pattern
// ---------------------------------------------------------------------------------------

namespace {
// Called among the constructor's arguments, because the base class needs the compiled actions at
// construction. Without a dictionary it reports the same error as for an unknown name.
ActionList* compiled_or_nothing(const PatternDictionary* patterns, const std::string& name,
                                ActionList* body, const yy::location& loc) {
    if (patterns) return patterns->compile_pattern(name, body, loc);
    CORVALA_ERROR("Non existent pattern '%s'", name.c_str());
    error_location("in whenever", loc);
    return nullptr;
}
} // namespace

// Delegates so that the pattern is compiled once and its result can serve both the base class and
// the choice of who owns the source actions.
WhenOnPattern::WhenOnPattern(corvala_core* c, const PatternDictionary* patterns,
                             const CorvDuration* d, const std::string& name,
                             AttributeList* attributes, ActionList* body, Expression* until_clause,
                             const DuringClause* during_clause, const yy::location& loc)
    : WhenOnPattern(c, patterns, d, name, attributes, body,
                    compiled_or_nothing(patterns, name, body, loc), until_clause, during_clause,
                    loc) {}

// On success the source actions are part of the compiled tree, and `source_body` merely lists them
// for printing. If compilation failed they are in no tree, so `owns_source_` makes this object
// release them.
WhenOnPattern::WhenOnPattern(corvala_core* c, const PatternDictionary* patterns,
                             const CorvDuration* d, const std::string& name,
                             AttributeList* attributes, ActionList* body, ActionList* compiled,
                             Expression* until_clause, const DuringClause* during_clause,
                             const yy::location& loc)
    : Gfwd(c, make_label_ptr(nullptr, attributes, name), d, attributes, compiled, until_clause,
           during_clause, loc),
      pattern_name(name), pattern(patterns ? patterns->definition(name) : nullptr),
      source_body(body ? body : new ActionList), owns_source_(compiled == nullptr) {
    // Drops only the list object; the actions it names are not deleted here.
    delete compiled;
    if (!pattern) error_location("Unknown pattern in whenever");
}

WhenOnPattern::~WhenOnPattern() {
    // Releasing after a successful compilation would free actions that the compiled tree also
    // holds; a marked copy leaves them alone too.
    if (owns_source_ && !is_marked_copy())
        for (Action* a : *source_body)
            ARoot::release(this, a);
}

std::ostream& WhenOnPattern::show(std::ostream& os) const {
    show_prefix(os) << "Whenever " << pattern_name << " ";
    show_attl(os);
    // At verbosity 0 the reaction is printed as written, with its source body; above that, the
    // compiled reactions are shown.
    if (verbosity() <= 0) {
        os << tab << "{\n";
        tab += 1;
        print(os, source_body.get(), "", "", "");
        tab -= 1;
        os << tab << "}";
        show_suffix(os);
    } else {
        if (verbosity() > 1) os << tab << "; as group " << name << "\n";
        // The group's body form ends with the end clause.
        show_body(os, true);
    }
    return os << "\n";
}
