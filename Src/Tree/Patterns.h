// Temporal patterns: a sequence of happenings the score wants to recognise (a note
// played, a variable assigned, a condition holding over an interval, no assignment over
// an interval), each element bound to pattern-local variables, guarded, and bounded by a
// delay after the previous element. A pattern is never interpreted: a reaction on it
// compiles it into ordinary nested reactions, conditionals, declarations and
// assignments over fresh hidden variables.
//
// Ownership. A sequence owns its elements, its local variables, its refractory
// expression and the last-match variable it hands to its first and last elements. An
// element owns its watched variables, its clauses and the variables its clauses were
// turned into. Compilation builds every action and expression afresh (copies of the
// pattern's parts), so the generated actions own all they hold and never reach back.
//
// Dictionaries are per score: loading a score in one instance never touches the patterns
// of another, and a score that fails to load takes its patterns with it.
#pragma once

#include "Base/ARoot.h"
#include "Base/location.h"
#include "Tree/Action.h"
#include "Tree/Actions/Group.h"
#include "Tree/duration.h"

#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Expression;
class Var;
class corvala_core;

// The "before" clause: a duration, or a count in the second member.
using BeforeClause = std::pair<CorvDuration*, Expression*>;

// The clauses of one element while the grammar reads it. Each setter takes its argument
// and answers false, keeping the first one and freeing the second, when the clause was
// already given.
struct OptPattern {
    explicit OptPattern(corvala_core* c) : core(c) {}
    ~OptPattern();
    OptPattern(const OptPattern&) = delete;
    OptPattern& operator=(const OptPattern&) = delete;

    bool set_value(Expression* e);
    bool set_during(Expression* e);
    bool set_where(Expression* e);
    bool set_start(Expression* e);
    bool set_stop(Expression* e);
    bool set_duration(CorvDuration* d);
    bool set_before(BeforeClause* b);

    corvala_core* core;
    // Taken over by the element built from the clause set.
    Expression* value = nullptr;
    Expression* during = nullptr;
    Expression* where = nullptr;
    Expression* start = nullptr;
    Expression* stop = nullptr;
    CorvDuration* duration = nullptr;
    BeforeClause* before = nullptr;
};

class PatSequence;

class APattern : public ARoot {
public:
    APattern(const std::list<Var*>& watched, OptPattern& clauses, const yy::location& loc);
    ~APattern() override;
    APattern(const APattern&) = delete;
    APattern& operator=(const APattern&) = delete;

    using ARoot::show;
    virtual bool is_note() const { return false; }
    virtual bool is_event() const { return false; }
    virtual bool is_state() const { return false; }
    virtual bool is_noevent() const { return false; }
    virtual bool is_sequence() const { return false; }
    // Binds pattern-local variables by consuming them from `locals`; false after a report.
    virtual bool finalize(std::list<Var*>& locals);
    // The element as the score language writes it, so that a listing reads back to the
    // same pattern (`show` is the inspection form).
    virtual std::ostream& show_source(std::ostream& os) const = 0;
    // The actions that recognise the pattern from this element on, then run `body` (taken
    // over: its actions end up inside the result). Null when nothing can be built.
    virtual ActionList* compile(ActionList* body) = 0;

    // 0 none, 1 a count, 2 a duration in seconds, 3 a duration in beats.
    static int bkind_from_te(const BeforeClause* b);
    // Stores the clause (taken) and its kind.
    void set_before(BeforeClause* b);

    APattern* next = nullptr;
    APattern* previous = nullptr;
    corvala_core* core = nullptr;
    yy::location location;
    std::list<Var*> watched;
    Expression* start_exp = nullptr;
    Var* start_var = nullptr;
    Var* continue_var = nullptr;
    Expression* where = nullptr;
    BeforeClause* before = nullptr;
    Expression* value_exp = nullptr;
    Var* value_var = nullptr;
    // Both belong to the sequence.
    const Expression* refractory = nullptr;
    const Var* last_match_var = nullptr;
    bool finalized = false;
    int bound_kind = 0;

protected:
    // Reports "Bad pattern definition" at the element, then the message; answers false.
    bool refuse(const std::string& message) const;
    // The variable of `locals` structurally equal to `e`, removed from the list; null
    // when none is.
    static Var* consume_local(std::list<Var*>& locals, const Expression* e);
    // The common steps that end every element's finalisation.
    bool finalize_common(std::list<Var*>& locals);
    std::ostream& show_before(std::ostream& os) const;
    std::ostream& show_start(std::ostream& os) const;
    std::ostream& show_watched(std::ostream& os) const;
    // The before clause, the value and the start clause in source form.
    std::ostream& show_source_before(std::ostream& os) const;
    std::ostream& show_source_value(std::ostream& os) const;
    std::ostream& show_source_start(std::ostream& os, const char* keyword) const;

    // ---- pieces of the translation ----
    Expression* when_condition() const;
    // Declarations of the value and start variables and of the continue flag, and the
    // assignments that fill them, in the order the reaction body runs them. The date of
    // the last match is not among them: it moves only once the match has passed its gate.
    void internal_vars(std::list<Var*>& decls, ActionList& assigns) const;
    Action* assign(Var* target, Expression* value) const;
    Var* var(const std::string& name) const;
    Var* copy(const Var* v) const;
    // For the first element with a last-match variable: its declaration and reset ahead
    // of `reaction`.
    ActionList* localise_refractory(ActionList* result) const;
    Expression* refractory_condition() const;
    // The translation of an event or a note; a note adds its duration binding or guard.
    ActionList* compile_event_element(ActionList* body, const Var* duration_var,
                                      const Expression* duration_exp);
    // The before clause as the timed end of a reaction: a count of 1 when none.
    DuringClause* timed_end() const;
};

class PatSequence : public APattern {
public:
    // Takes the locals (the list itself stays the caller's), the refractory expression
    // and the first element.
    PatSequence(corvala_core* core, const std::list<Var*>* locals, Expression* refractory,
                APattern* first, const yy::location& loc);
    ~PatSequence() override;
    bool is_sequence() const override { return true; }
    void push(APattern* element);
    bool finalize(std::list<Var*>& locals) override;
    ActionList* compile(ActionList* body) override;
    std::ostream& show(std::ostream& os) const override;
    std::ostream& show_source(std::ostream& os) const override;

    std::list<Var*> locals;
    std::vector<APattern*> elements;
    Expression* refractory_exp = nullptr;
    Var* last_match = nullptr;
    // The name the dictionary holds the sequence under, empty when it holds none.
    std::string name;

private:
    void show_locals(std::ostream& os, const char* keyword) const;
};

class PatNote : public APattern {
public:
    PatNote(OptPattern& clauses, const yy::location& loc);
    ~PatNote() override;
    bool is_note() const override { return true; }
    bool finalize(std::list<Var*>& locals) override;
    ActionList* compile(ActionList* body) override;
    std::ostream& show(std::ostream& os) const override;
    std::ostream& show_source(std::ostream& os) const override;

    Expression* duration_exp = nullptr;
    Var* duration_var = nullptr;
};

class PatEvent : public APattern {
public:
    PatEvent(const std::list<Var*>& watched, OptPattern& clauses, const yy::location& loc);
    bool is_event() const override { return true; }
    ActionList* compile(ActionList* body) override;
    std::ostream& show(std::ostream& os) const override;
    std::ostream& show_source(std::ostream& os) const override;
};

class PatState : public APattern {
public:
    PatState(const std::list<Var*>& watched, OptPattern& clauses, const yy::location& loc);
    ~PatState() override;
    bool is_state() const override { return true; }
    bool finalize(std::list<Var*>& locals) override;
    ActionList* compile(ActionList* body) override;
    std::ostream& show(std::ostream& os) const override;
    std::ostream& show_source(std::ostream& os) const override;

    Expression* stop_exp = nullptr;
    Var* stop_var = nullptr;
    CorvDuration* duration = nullptr;
    Expression* duration_exp = nullptr;
    // Made by the last compilation.
    Owned<Var> duration_var;
    Owned<Var> started_var;
    Owned<Var> halt_var;
    // A start variable made by compilation when the element has none of its own.
    Owned<Var> made_start;

protected:
    bool finalize_state(std::list<Var*>& locals);
    std::ostream& show_state_tail(std::ostream& os) const;
    std::ostream& show_source_state_tail(std::ostream& os) const;

private:
    ActionList* compile_unbounded(ActionList* body);
    ActionList* compile_with_duration(ActionList* body);
    ActionList* compile_state(ActionList* x, ActionList* y);
    const Var* start_or_made() const { return start_var ? start_var : made_start.get(); }
};

class PatNoEvent : public PatState {
public:
    PatNoEvent(const std::list<Var*>& watched, OptPattern& clauses, const yy::location& loc);
    bool is_noevent() const override { return true; }
    bool finalize(std::list<Var*>& locals) override;
    // Recognises nothing on its own.
    ActionList* compile(ActionList* body) override;
    std::ostream& show(std::ostream& os) const override;
    std::ostream& show_source(std::ostream& os) const override;
};

// The patterns of one score, by name.
class PatternDictionary {
public:
    PatternDictionary() = default;
    PatternDictionary(const PatternDictionary&) = delete;
    PatternDictionary& operator=(const PatternDictionary&) = delete;

    // Finalizes the sequence (taken) and enters it under the name; false, after the
    // "Bad pattern definition" report, when it is refused (the dictionary unchanged).
    bool make(const std::string& name, PatSequence* sequence, const yy::location& loc);
    PatSequence* definition(const std::string& name) const;
    // The actions that recognise the pattern, then run `body` (taken); null after a
    // report.
    ActionList* compile_pattern(const std::string& name, ActionList* body,
                                const yy::location& loc) const;
    const std::map<std::string, PatSequence*>& entries() const { return by_name_; }
    size_t size() const { return by_name_.size(); }
    void clear();
    std::ostream& show(std::ostream& os) const;

private:
    // A replaced or refused sequence stays until the score goes: a reaction built on it
    // may still point at it.
    std::vector<Owned<PatSequence>> owned_;
    std::map<std::string, PatSequence*> by_name_;
};

// "whenever" on a pattern: the group holding the compiled pattern around the body.
class WhenOnPattern : public Gfwd {
public:
    // Takes the body's actions (kept for printing: the compiled actions own them) and the
    // end clause. With no pattern of that name the group is built empty, after a report.
    WhenOnPattern(corvala_core* core, const PatternDictionary* patterns, const CorvDuration* delay,
                  const std::string& pattern_name, AttributeList* attributes, ActionList* body,
                  Expression* until, const DuringClause* during, const yy::location& loc);
    ~WhenOnPattern() override;

    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;

    std::string pattern_name;
    const PatSequence* pattern = nullptr;
    // The body as written; its actions belong to the compiled group, or to this one when
    // nothing was compiled.
    std::unique_ptr<ActionList> source_body;

private:
    WhenOnPattern(corvala_core* core, const PatternDictionary* patterns, const CorvDuration* delay,
                  const std::string& pattern_name, AttributeList* attributes, ActionList* body,
                  ActionList* compiled, Expression* until, const DuringClause* during,
                  const yy::location& loc);
    bool owns_source_ = false;
};
