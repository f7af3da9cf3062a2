// The common record of every node of the action tree: its delay and date delay, its
// attributes and what they decide (guard, locality, synchronisation, mute and solo),
// the two continuations "==>" and "+=>", its syntactic position and static date, the
// static passes over the tree and the printed form every action shares.
//
// Ownership. An action owns its two durations, its attribute list (which owns the guard
// and the "@abort" handler) and its continuations. A copy made from a process or a
// compound action (`from_proc` or `from_bloc` set) shares those with its model and frees
// none of them. Everything goes through the release rule, so a tree freed inside a
// final-deallocation phase deletes a part reachable twice once.
//
// What running an action does (its `Fire`) comes with action execution; the operations
// here build, bind, date and print the tree.
#pragma once

#include "Base/ARoot.h"
#include "Base/location.h"
#include "Exp/Expressions/Expression.h"
#include "Exp/Values/UniqueIdentifier.h"
#include "Tree/ActionDate.h"
#include "Tree/ActionName.h"
#include "Tree/ActionSync.h"
#include "Tree/Attributes.h"
#include "Tree/Origin.h"
#include "Tree/SyntacticPosition.h"
#include "Tree/duration.h"

#include <bitset>
#include <list>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

class Action;
class Bloc;
class Environment;
class Event;
class Expression;
class ProcDefinition;
class TrackDefinition;
class Score;
class UserFunction;
class Var;
class corvala_core;
struct VarPtrLess;
struct tempo_var_s;

enum Locality : int32_t { LOCAL = 0, GLOBAL = 1, UNDEFINED_LOCALITY = 2 };

class Date;
// The actions whose static dates the static analysis orders, in collection order.
using DateCollection = std::vector<const Action*>;

// The action classes, family by family; a family's kinds are contiguous, so that its
// `classof` is one range test (as for expressions: `isa`, `dyn_cast`, `cast`).
enum class ActionKind : unsigned char {
    Other,
    Message,
    ExpressionAsAction,
    CorvAssert,
    LastExpressionAsAction = CorvAssert,
    AssignmentAction,
    FuturAssignment,
    KillAction,
    KillActionOf,
    InternalCommand,
    ProcCall,
    OscRecv,
    OscSend,
    OscClient,
    LastOscSend = OscClient,
    OscOn,
    OscOff,
    OpenFile,
    CloseFile,
    DspPatch,
    LocalDec,
    GlobalDec,
    TempoDec,
    // Bloc and its subclasses
    Gfwd,
    AtomicSequence,
    LastGroup = AtomicSequence,
    Lfwd,
    For,
    Conditional,
    Switch,
    When,
    // Curves
    Curve,
    DataCurve2,
    LastCurve = DataCurve2,
    OdeCurve,
    LastBloc = OdeCurve,
};

#define CORVALA_ACTION_KIND(K)                                                                     \
    ActionKind kind() const override {                                                             \
        return ActionKind::K;                                                                      \
    }                                                                                              \
    static bool classof(const Action* a) {                                                         \
        return a->kind() == ActionKind::K;                                                         \
    }
#define CORVALA_ACTION_FAMILY(FIRST, LAST)                                                         \
    static bool classof(const Action* a) {                                                         \
        const ActionKind k = a->kind();                                                            \
        return k >= ActionKind::FIRST && k <= ActionKind::LAST;                                    \
    }

// The nodes of action lists come from the parts' pool, as attribute lists' do
// (`Tree/Attributes.h`): the grammar makes one for every compound's body.
using ActionList = std::list<Action*, node_pool::Allocator<Action*>>;
// A compound's children, from the same pool: a group or an atomic sequence holds its
// room as long as it lives.
using ActionVector = std::vector<Action*, node_pool::Allocator<Action*>>;
using VarSet = std::set<const Var*, VarPtrLess>;
using NameSet = std::set<const std::string*>;

class Action : public ARoot {
public:
    // Takes the delay object (copied, then freed) and the attribute list (kept as is). An
    // empty name takes the label, else a generated name.
    Action(corvala_core* core, ActionName name, const CorvDuration* delay,
           AttributeList* attributes, const yy::location& location);
    // A bare action without core or attributes.
    Action(ActionName name, const yy::location& location);
    ~Action() override;
    Action(const Action&) = delete;
    Action& operator=(const Action&) = delete;

    using ARoot::show;
    // The generic form, for actions without a printer of their own.
    std::ostream& show(std::ostream& os) const override;

    virtual ActionKind kind() const { return ActionKind::Other; }

    // ---- queries answered by the kinds that have an answer ----
    virtual double specified_duration() const { return 0.0; }
    virtual const char* msg_name() const { return nullptr; }
    virtual const char* proc_name() const { return nullptr; }
    virtual bool is_bloc() const { return false; }
    virtual Action* is_atomic_sequence() { return nullptr; }
    virtual Expression* is_simple_var_assignment() { return nullptr; }
    virtual Action* is_message() { return nullptr; }
    // 0 a plain action; declarations 1 local, 2 global, 3 tempo.
    virtual int declare_type() const { return 0; }
    virtual const std::list<Var*>* declaration_with_init_expression() const { return nullptr; }
    virtual bool is_simple_declaration() const { return false; }
    virtual const std::list<Var*>* get_global_var() const { return nullptr; }
    virtual const std::list<Var*>* get_local_var() const { return nullptr; }
    virtual const std::list<tempo_var_s*>* get_tempo_var_declar() const { return nullptr; }
    // Adds the variables the action reads and the names it defines or assigns.
    virtual void get_variables(VarSet& vars, NameSet& names) const;
    void get_variables(VarSet& vars) const;
    virtual void set_killhandler() {}
    // 1 plus the count of the continuation chain.
    virtual int countActions() const;
    virtual void set_parent(Bloc* b);
    // Makes the action tight by wrapping it in a group of its own.
    virtual Action* groupify();
    // A negative level first inherits strategy, trace flag and locality from the parent.
    virtual void set_env(Environment* env, const std::list<std::string>& names, int level);
    // Binds an action built outside any environment (the top-level group of an event, a
    // start or load clause, a process body) to the core's global environment: without it
    // its variables have no record, and every read or write of them fails at run time.
    void finalize_env();
    virtual void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                                  const std::vector<std::string>& names) const;
    // Runs the action: its answer is the number of the running instance it started, or 0.
    virtual unsigned long Fire(double position, double late, duration_type unit);
    virtual unsigned long Fire_late(double position, double late, duration_type unit);
    // The followed-by continuation, else the ended-by one, fired with the same arguments.
    unsigned long Fire_continuation(double position, double late, duration_type unit);
    // Every firing reads the action's first two lines (its kind, guard, mute and tracks,
    // delay, continuations and location). A group firing its children in one step asks for
    // the next ones' lines ahead: whether the processor guesses the stride between them by
    // itself depends on where the code happens to land, and a guess lost made a group's
    // step a quarter slower.
    void prefetch_for_firing() const {
        __builtin_prefetch(this);
        __builtin_prefetch(reinterpret_cast<const char*>(this) + 64);
    }
    // What a kind's firing reads beyond those two lines; the call reads the first.
    virtual void prefetch_rest_for_firing() const {}
    // False while a rehearsal fast-forward skips local actions.
    bool is_fireable() const;
    // The "@guard" condition holds (or there is none).
    bool guard_holds() const;
    // Reports the firing to the object's trace listeners, with the kind's keyword.
    void trace(const char* keyword);
    // Whether the object listens to traces: trace texts are built only then.
    bool tracing() const;
    virtual Environment* get_local_env() const { return nullptr; }
    virtual double local_delay_to(double x) const { return x; }
    virtual void compute_origin(const Origin& o);
    virtual void collect_date(DateCollection& dates) const;
    // Registers the position, inherits mute, takes the tracks, then the continuation.
    virtual void compute_and_propage(const std::bitset<32>& tracks, Score* score);
    virtual std::ostream& show_body(std::ostream& os, bool braces) const;
    virtual void add_ended_by(Action* next, const yy::location& where);

    // ---- continuations ----
    Action* last_continuation();
    void add_followed_by(Action* next, const yy::location& where);
    // The followed-by link when set, else the ended-by link: the one the walks visit.
    Action* continuation() const;

    // ---- static passes ----
    static void compute_and_propage(ActionList* actions, Score* score);
    void compute_and_propage(Score* score);
    // With a date delay: the delay from the previous sibling.
    void resolve_date_delay();
    // Folds a tight predecessor's delay into this one.
    void add_delay(const CorvDuration& d);
    bool has_statically_zero_delay() const;
    virtual void resolve_date() const;
    // The position in beats, -1 while the date is not known from the score.
    virtual double beatpos_in_score() const;
    virtual bool date_is_static() const;

    // ---- tracks ----
    bool is_in_track(unsigned long index) const;
    bool is_in_track(const std::bitset<32>& set) const;
    // By the name of a track of the action's instance; a name of no track is false.
    bool is_in_track(const std::string& track) const;
    bool is_in_track(const char* track) const;
    // The track of the lowest bit, or null.
    TrackDefinition* first_track() const;

    // ---- names and reports ----
    std::string extended_label() const;
    void specify_undef_locality(Locality l);
    void error_location(const char* message) const;
    void manage_attribute();

    // ---- printing ----
    // The indentation, then the delay and a blank unless it is statically zero.
    std::ostream& show_prefix(std::ostream& os) const;
    // The attributes and, as the verbosity grows, strategy, line, date, priority, tracks.
    std::ostream& show_attl(std::ostream& os) const;
    // The name and a blank, unless the score did not write it: a generated name read back
    // would be a written one. The verbose listings show it.
    std::ostream& show_name(std::ostream& os) const;
    short verbosity() const;

    // ---- factories (defined with the kinds they build) ----
    static Bloc* make_group(corvala_core* core, const std::string& name, CorvDuration* delay,
                            AttributeList* attributes, ActionList* body);
    // A group, or the single action left after packing when its delay is statically zero.
    static Action* make_action_from_actionlist(corvala_core* core, const std::string& name,
                                               const CorvDuration* delay, AttributeList* attributes,
                                               ActionList* body, const yy::location& loc,
                                               bool restructure);
    // The body of a compound action, named after it: `owner` and `suffix`, or with
    // `generated` a generated name on `owner` then `suffix` (numbered first, as when the
    // name was made before the body). The name is written only when a group is made.
    static Action* make_body_from_actionlist(corvala_core* core, const ActionName& owner,
                                             const char* suffix, bool generated,
                                             AttributeList* attributes, ActionList* body);
    static Action* make_message(corvala_core* core, Expression* receiver,
                                std::list<std::list<Expression*>*>* lines, const yy::location& loc);
    static Action* make_kill(corvala_core* core, const std::string& name, const yy::location& loc);
    static Action* make_assignment(corvala_core* core, const std::string& target,
                                   const std::string& source, const yy::location& loc);

    // What firing reads comes first, next to the table pointer: a child's delay and
    // priority are read when the child before it fires, its guard, locality, mute,
    // tracks, continuations and location when it fires itself.
    Expression* cond = nullptr; // belongs to the guard attribute
    corvala_core* core = nullptr;
    Locality locality = UNDEFINED_LOCALITY;
    bool mute = false;
    bool solo = false;
    bool immediate = false;
    bool no_trace = false;
    std::bitset<32> tracks;
    CorvDuration delay{0.0, RELATIVE};
    Owned<Action> fby_continuation;
    Owned<Action> ended_by_continuation;
    yy::location location;
    SyntacticPosition position;
    // What building, dating, printing and reporting read.
    StrategyRef strategy;
    Bloc* parent = nullptr;
    ActionName name;
    AttributeList* attributes = nullptr;
    // Its `previous` is the sibling fired just before in the same group.
    ActionOrigin origin;
    ActionDate date;
    Score* score = nullptr;

    // ---- what few actions set, kept apart (`Rare`) ----
    // The delay written after "§", from the date of the event.
    const CorvDuration* date_delay() const { return rare_ ? rare_->date_delay.get() : nullptr; }
    CorvDuration* date_delay() { return rare_ ? rare_->date_delay.get() : nullptr; }
    bool has_date_delay() const { return date_delay() != nullptr; }
    void set_date_delay(std::unique_ptr<CorvDuration> d);
    std::unique_ptr<CorvDuration> take_date_delay();
    // The process or compound action a copy comes from: such a copy shares its model's
    // attributes and continuations and frees none of them.
    ProcDefinition* from_proc() const { return rare_ ? rare_->from_proc : nullptr; }
    void set_from_proc(ProcDefinition* p);
    Bloc* from_bloc() const { return rare_ ? rare_->from_bloc : nullptr; }
    // The score whose label table holds this action, so that the entry goes with it.
    Score* labelled_in() const { return rare_ ? rare_->labelled_in : nullptr; }
    void set_labelled_in(Score* s);
    // What a trace sends with the action: filled at firing time, and only while traces
    // are listened to.
    const std::string& trace_text() const;
    std::string& trace_text_to_fill();

protected:
    bool is_marked_copy() const { return rare_ && (rare_->from_proc || rare_->from_bloc); }
    // The printed text of a delay that is not finite is refused where it is written.
    void check_delay();

private:
    // `given`: the caller wrote the name (else it is the label or a generated one).
    Action(corvala_core* core, ActionName&& name, bool given, const CorvDuration* delay,
           AttributeList* attributes, const yy::location& location);

    // Every action of a loaded score is in memory at once, and these fields are set on a
    // handful of them: one word each, the record made on the first write.
    struct Rare {
        std::unique_ptr<CorvDuration> date_delay;
        ProcDefinition* from_proc = nullptr;
        Bloc* from_bloc = nullptr;
        Score* labelled_in = nullptr;
        std::string trace_text;
    };
    Rare& rare();
    std::unique_ptr<Rare> rare_;
};

// Every atomic action.
class AtomicAction : public Action {
public:
    using Action::Action;
    virtual void dummy_localize_vtable() const {}
};

// The list forms of "==>" and "+=>": `after` becomes one action hung at the end of the
// continuation chain of the last action of `before`. Answer `before`.
ActionList* add_followed_by(ActionList* before, ActionList* after, const yy::location& where);
ActionList* add_ended_by(ActionList* before, ActionList* after, const yy::location& where);

std::ostream& operator<<(std::ostream& os, const Action& a);
// The action, then what "==>" or "+=>" chained to it: a group writes that itself.
std::ostream& operator<<(std::ostream& os, const Action* a);
// "uid:" and the identifier's number: traces name an identifier by what code compares.
std::ostream& operator<<(std::ostream& os, UniqueIdentifier id);
// What "==>" or "+=>" chained to `a`, as the score writes it after `a`; nothing without.
std::ostream& show_continuation(std::ostream& os, const Action& a);
// "<unspecified location>", "l.3:1-9" or "l.3:1 - l.4:2".
std::string action_location_text(const yy::location& loc);

// The name if not empty, else the label, else a generated name on `base`.
std::string make_label(const std::string* name, const AttributeList* attributes,
                       const std::string& base);
// The same as an action's name: a generated one is numbered now and written when read.
ActionName make_action_name(const std::string* name, const AttributeList* attributes,
                            const char* base);
ActionName make_action_name(const std::string* name, const AttributeList* attributes,
                            std::string base);
const std::string* make_label_ptr(const std::string* name, const AttributeList* attributes,
                                  const std::string& base);

// The receiver's text followed by "_msg".
std::string message_name(const Expression* receiver);
corvala_core* corvala_from(const Action* a);

// Frees an action list and every action in it.
void release_action_list(ActionList* l);

// "<Null list>" for a null list; otherwise open, the elements with separator between
// them ("<Null element>" for a null one), then close.
template <class T, class Allocator>
std::ostream& print(std::ostream& os, const std::list<T*, Allocator>* l, const char* open,
                    const char* separator, const char* close) {
    if (!l) return os << "<Null list>";
    os << open;
    bool first = true;
    for (const T* x : *l) {
        if (!first) os << separator;
        first = false;
        if (x)
            x->show(os);
        else
            os << "<Null element>";
    }
    return os << close;
}

// The compound base, which every walk of the tree meets.
#include "Tree/Bloc.h"
