/*
 * Builds the action objects of the score language from the pieces a parser has collected. The
 * builders take owning handles, release them into the raw pointers the action constructors expect,
 * and return the new action in an `ActionP`. Sequences go through `release_actions` and attributes
 * through `release_attributes`, while optional parts that are unset arrive at the constructors as
 * null. `delayed` works on an action already built, and `element_assignment` ends in
 * `expression_action`. Some constructors receive the address of a local list or clause, which
 * lives only until the builder returns.
 */
#include "Parser/ActionSupport.h"

#include "Exp/Expressions/Assignment.h"
#include "Exp/Expressions/TabAccess.h"
#include "Exp/Values/Values.h"
#include "Parser/GrammarSupport.h"
#include "Tree/Actions/Assignments.h"
#include "Tree/Actions/Commands.h"
#include "Tree/Actions/Conditionals.h"
#include "Tree/Actions/Declarations.h"
#include "Tree/Actions/Group.h"
#include "Tree/Actions/Loops.h"
#include "Tree/Actions/Messages.h"
#include "Tree/Actions/OscActions.h"
#include "Tree/Actions/Reactions.h"

#include <list>

namespace parse {

// Null entries are dropped, so the result can be shorter than the sequence. The handles are empty
// once released, which leaves the returned list as the sole holder of the actions when the
// sequence itself is handed to `SpareSeqs`.
ActionList take_actions(ActionSeq& seq) {
    ActionList raw;
    for (ActionP& a : seq)
        if (a) raw.push_back(a.release());
    SpareSeqs<ActionSeq>::give(seq);
    return raw;
}

// The result is a heap list even for an empty sequence, never null. `conditional` relies on this
// to tell an empty else part from an absent one.
ActionList* release_actions(ActionSeq& seq) {
    return new ActionList(take_actions(seq));
}

namespace {

// The end clause as the compound actions take it; both parts pass to the action.
DuringClause release_during(During& d) {
    return DuringClause(d.duration.release(), d.count.release());
}

} // namespace

// An assertion on the constant false, without name or attributes. Being a real action with a
// location, it keeps its place in a sequence, where `take_actions` would drop a null one.
ActionP placeholder(corvala_core* core, const yy::location& loc) {
    return ActionP(new CorvAssert(core, nullptr, nullptr, new BoolValue(false), loc));
}

// No events gives null rather than an empty list, so whoever receives the result has to test the
// pointer before using it.
ExpressionList* event_list(ExprList events) {
    if (events.empty()) return nullptr;
    return new ExpressionList(release_to_list(events));
}

DurationP make_duration(ExprP e, duration_type unit) {
    return DurationP(new CorvDuration(e.release(), unit));
}

// The expression first passes through `milliseconds`, and the result is then marked ABSOLUTE; a
// caller should hand in the plain millisecond expression, not one already converted.
DurationP make_ms_duration(ExprP e) {
    return make_duration(milliseconds(std::move(e)), ABSOLUTE);
}

// Without an action or without a delay the action comes back as it was, possibly null. A date
// delay hands its whole object to the action. An ordinary one is assigned into the action's
// `delay` field, and the handle still owns the source object, which goes when this function
// returns.
ActionP delayed(ActionP action, DurationP delay, bool date) {
    if (!action || !delay) return action;
    if (date) {
        action->set_date_delay(std::move(delay));
    } else {
        action->delay = *delay;
    }
    return action;
}

ActionP group(corvala_core* core, const std::string* name, DurationP delay, AttrList attributes,
              ActionSeq body, ExprP until, During during, const yy::location& loc) {
    // The clause is a local whose address goes to the maker, so the clause object itself must not
    // be referred to after the call; the two pointers inside it are what pass on.
    DuringClause d = release_during(during);
    return ActionP(Gfwd::make(core, name, delay.release(),
                              release_attributes(std::move(attributes)), release_actions(body),
                              until.release(), &d, loc));
}

// Unlike the delay, the period is only lent: `period.get()` leaves it owned by this function's
// handle, which destroys it once the loop is built. Switching one of them between `get` and
// `release` changes who frees it.
ActionP loop(corvala_core* core, const std::string* name, DurationP delay, DurationP period,
             AttrList attributes, ActionSeq body, ExprP until, During during,
             const yy::location& loc) {
    DuringClause d = release_during(during);
    return ActionP(new Lfwd(core, name, delay.release(), period.get(),
                            release_attributes(std::move(attributes)), release_actions(body),
                            until.release(), &d, loc));
}

// The null after the name fills the slot where `group` and `loop` pass their delay; a reaction is
// built here without one.
ActionP reaction(corvala_core* core, const std::string* name, ExprP condition, AttrList attributes,
                 ActionSeq body, ExprP until, During during, const yy::location& loc) {
    DuringClause d = release_during(during);
    return ActionP(new WhenAction(core, name, nullptr, condition.release(),
                                  release_attributes(std::move(attributes)), release_actions(body),
                                  until.release(), &d, loc));
}

// A null `else_part` pointer means that no else was written and stays null for the action, whereas
// an else with no actions becomes an empty list. Both bodies are emptied by this call.
ActionP conditional(corvala_core* core, AttrList attributes, ExprP condition, ActionSeq then_part,
                    ActionSeq* else_part, const yy::location& loc) {
    ActionList* then_list = release_actions(then_part);
    ActionList* else_list = else_part ? release_actions(*else_part) : nullptr;
    return ActionP(new ConditionalAction(core, nullptr, release_attributes(std::move(attributes)),
                                         condition.release(), then_list, else_list, loc));
}

ActionP switch_action(corvala_core* core, AttrList attributes, ExprP selector, CaseBlocList cases,
                      const yy::location& loc) {
    SwitchCases raw;
    // Reserving for the whole set means that adding a case does not reallocate while labels and
    // bodies are already held as raw pointers. A case without a label passes a null one.
    raw.reserve(cases.size());
    for (CaseBloc& c : cases)
        raw.emplace_back(c.label.release(), release_actions(c.body));
    return ActionP(new SwitchAction(core, nullptr, release_attributes(std::move(attributes)),
                                    selector.release(), &raw, loc));
}

ActionP forall(corvala_core* core, const std::string& first, const std::string* second,
               ExprP collection, AttrList attributes, ActionSeq body, const yy::location& loc) {
    // The loop takes its collection by reference, so the handle must not be empty: releasing a
    // null one and dereferencing it would be undefined behaviour. The two constructor calls below
    // differ by the second variable's name.
    Expression& c = *collection.release();
    if (second)
        return ActionP(new For(core, first, *second, nullptr, c, release_actions(body),
                               release_attributes(std::move(attributes)), loc));
    return ActionP(new For(core, first, nullptr, c, release_actions(body),
                           release_attributes(std::move(attributes)), loc));
}

// Starts a message line with its first element; `add_to_line` appends the others, and `message`
// takes the finished lines.
OwnedExpressions message_line(ExprP first) {
    std::vector<Expression*> elements = LineRooms::take(4);
    // The pointer is stored before the handle lets go of it. If storing threw, the handle would
    // still own the expression and free it; releasing first would lose it.
    elements.push_back(first.get());
    (void)first.release();
    return OwnedExpressions(std::move(elements));
}

void add_to_line(OwnedExpressions& line, ExprP element) {
    // The same order as in `message_line`, and it matters more here, since a line that outgrows
    // its room has to allocate.
    line.push_back(element.get());
    (void)element.release();
}

ActionP message(corvala_core* core, ExprP receiver, MessageSeq lines, AttrList attributes,
                const yy::location& loc) {
    return ActionP(new Message(core, nullptr, release_attributes(std::move(attributes)),
                               receiver.release(), std::move(lines), loc));
}

ActionP kill(corvala_core* core, ExprP target, const std::string& base, DurationP delay,
             AttrList attributes, const yy::location& loc) {
    return ActionP(new KillAction(target.release(), core, base, delay.release(),
                                  release_attributes(std::move(attributes)), loc));
}

ActionP kill_of(corvala_core* core, ExprP target, ExprP of, const std::string& base,
                DurationP delay, AttrList attributes, const yy::location& loc) {
    // `KillActionOf` takes `of` ahead of the target, the reverse of this function's parameters.
    // Both are plain expressions, so the compiler would not notice them being swapped.
    return ActionP(new KillActionOf(of.release(), target.release(), core, base, delay.release(),
                                    release_attributes(std::move(attributes)), loc));
}

ActionP expression_action(corvala_core* core, ExprP expression, AttrList attributes,
                          const yy::location& loc) {
    return ActionP(new ExpressionAsAction(core, nullptr, release_attributes(std::move(attributes)),
                                          expression.release(), loc));
}

ActionP assert_action(corvala_core* core, ExprP condition, AttrList attributes,
                      const yy::location& loc) {
    return ActionP(new CorvAssert(core, nullptr, release_attributes(std::move(attributes)),
                                  condition.release(), loc));
}

// Shares the `FuturAssignment` class with `future_call`; the two differ in the static type of the
// second operand, a variable here and a general expression there.
ActionP future_assignment(corvala_core* core, UniqueIdentifier domain, VarP target, ExprP value,
                          AttrList attributes, const yy::location& loc) {
    return ActionP(new FuturAssignment(core, domain, target.release(), value.release(), nullptr,
                                       release_attributes(std::move(attributes)), loc));
}

ActionP future_call(corvala_core* core, UniqueIdentifier domain, ExprP process, ExprP value,
                    AttrList attributes, const yy::location& loc) {
    return ActionP(new FuturAssignment(core, domain, process.release(), value.release(), nullptr,
                                       release_attributes(std::move(attributes)), loc));
}

ActionP let_assignment(corvala_core* core, ExprP target, ExprP value, int op, AttrList attributes,
                       const yy::location& loc) {
    // The operator travels through the parser as a plain int and is cast back without a range
    // check, so callers must pass a value of `OpAssign_t`.
    return ActionP(make_let_assignment(core, target.release(), value.release(),
                                       static_cast<OpAssign_t>(op),
                                       release_attributes(std::move(attributes)), loc));
}

// The tab and the indices are needed twice: once to read the element when the operator combines it
// with the new value, and once as the place to write. The reading access is therefore built from
// clones, and the originals go to the assignment. The clones must come first, because releasing
// empties the handles. The tab must not be null, as it is cloned unconditionally.
ActionP element_assignment(corvala_core* core, ExprP tab, ExprList indices, int op, ExprP value,
                           AttrList attributes, const yy::location& access_loc,
                           const yy::location& loc) {
    std::vector<Expression*> access_indices;
    // A missing index stays null in the copy, so positions in the cloned list match those in the
    // original.
    for (const ExprP& i : indices)
        access_indices.push_back(i ? i->clone() : nullptr);
    Owned<Expression> access(new TabAccess(tab->clone(), std::move(access_indices), access_loc));
    // The access is only the model of the value: expanding copies what it needs of it and
    // takes the value.
    ExprP stored(expand_assignment(access.get(), static_cast<OpAssign_t>(op), value.release()));
    ExprP assignment(new TabAssignmentExpression(core, tab.release(), release_all(indices),
                                                 stored.release(), loc));
    return expression_action(core, std::move(assignment), std::move(attributes), loc);
}

namespace {

// An unnamed argument gets a null name; a named one gets its own heap copy of the name, so nothing
// refers back to the parser's list, which is emptied here.
CallArguments* call_arguments(ArgList& args) {
    auto* raw = new CallArguments;
    for (Arg& a : args)
        raw->emplace_back(a.first ? new std::string(*a.first) : nullptr, a.second.release());
    args.clear();
    return raw;
}

} // namespace

ActionP proc_call(corvala_core* core, ExprP callee, ArgList args, AttrList attributes,
                  const yy::location& loc) {
    return ActionP(new ProcCall(core, nullptr, callee.release(), call_arguments(args),
                                release_attributes(std::move(attributes)), loc));
}

// Differs from `proc_call` by the method name passed after the object, which selects another
// `ProcCall` constructor; the arguments are converted in the same way.
ActionP method_call(corvala_core* core, ExprP object, const std::string& method, ArgList args,
                    AttrList attributes, const yy::location& loc) {
    return ActionP(new ProcCall(core, nullptr, object.release(), method, call_arguments(args),
                                release_attributes(std::move(attributes)), loc));
}

ActionP internal_command(corvala_core* core, const std::string& text, ExprList args,
                         AttrList attributes, const yy::location& loc) {
    return ActionP(new Internal_comm(core, nullptr, release_attributes(std::move(attributes)), text,
                                     release_all(args), loc));
}

ActionP osc_send(corvala_core* core, ExprP name, OscTargets targets, bool global,
                 AttrList attributes, const yy::location& loc) {
    // The vector is on the heap because its pointer is handed to the action, unlike the local
    // address in `osc_receive`. Each target becomes one host, port and address entry, in the order
    // given.
    auto* raw = new std::vector<OscAddress>;
    for (OscTarget& t : targets)
        raw->emplace_back(t.host.release(), t.port.release(), t.address.release());
    return ActionP(new OscSend(core, name.release(), raw, nullptr,
                               release_attributes(std::move(attributes)), global, loc));
}

ActionP osc_receive(corvala_core* core, ExprP name, ExprP host, ExprP port, ExprP address,
                    OscCallback callback, AttrList attributes, const yy::location& loc) {
    // Exactly one half of the pair passed below is non-null: the callable when there is one,
    // otherwise the variable list, which may be empty. When a callable is set, variables in the
    // callback are not looked at.
    std::vector<Var*>* vars = nullptr;
    if (!callback.callable) {
        vars = new std::vector<Var*>;
        for (VarP& v : callback.vars)
            vars->push_back(v.release());
    }
    OscAddress where(host.release(), port.release(), address.release());
    return ActionP(new OscRecv(core, name.release(), where,
                               std::make_pair(vars, callback.callable.release()), nullptr,
                               release_attributes(std::move(attributes)), loc));
}

ActionP osc_client(corvala_core* core, ExprP name, ExprP host, ExprP port, ExprP callback,
                   bool global, AttrList attributes, const yy::location& loc) {
    // A client has a host and a port but no message address, hence the null third part.
    OscAddress where(host.release(), port.release(), nullptr);
    return ActionP(new OscClient(core, name.release(), where, callback.release(), nullptr,
                                 release_attributes(std::move(attributes)), global, loc));
}

ActionP osc_switch(corvala_core* core, ExprP name, bool on, AttrList attributes,
                   const yy::location& loc) {
    if (on)
        return ActionP(new OscOn(core, name.release(), nullptr,
                                 release_attributes(std::move(attributes)), loc));
    return ActionP(
        new OscOff(core, name.release(), nullptr, release_attributes(std::move(attributes)), loc));
}

ActionP open_file(corvala_core* core, ExprP key, ExprP file_name, std::int64_t mode,
                  AttrList attributes, const yy::location& loc) {
    return ActionP(new OpenFileAction(core, key.release(), file_name.release(), nullptr,
                                      static_cast<long>(mode),
                                      release_attributes(std::move(attributes)), loc));
}

ActionP close_file(corvala_core* core, ExprP key, AttrList attributes, const yy::location& loc) {
    return ActionP(new CloseFileAction(core, key.release(), nullptr,
                                       release_attributes(std::move(attributes)), loc));
}

// Pairs the environment with the identifier of the name. Nothing here checks that such a process
// has been defined.
ExprP proc_name(ScoreEnvironment* env, const std::string& name) {
    return ExprP(new ProcValue(proc_t{env, unique_id(name)}));
}

ActionP local_declaration(corvala_core* core, VarList vars, const yy::location& loc) {
    // The constructor gets the address of this local list, so the list must be read during the
    // call; the variables it points to are already released from `vars`.
    std::list<Var*> raw = release_vars(vars);
    return ActionP(new LocalDec(core, &raw, loc));
}

ActionP global_declaration(corvala_core* core, VarList vars, const yy::location& loc) {
    std::list<Var*> raw = release_vars(vars);
    return ActionP(new GlobalDec(core, &raw, loc));
}

ActionP tempo_declaration(corvala_core* core, TempoVarSpec spec, const yy::location& loc) {
    // The record is allocated on its own because its pointer goes into the declaration, while the
    // list around it is local. Tempo and period are narrowed to float, so a double such as 0.1
    // loses precision here.
    auto* record = new tempo_var_s;
    record->var = spec.var.release();
    record->first = static_cast<float>(spec.tempo);
    record->second = static_cast<float>(spec.period);
    record->init = spec.init.release();
    std::list<tempo_var_s*> raw{record};
    return ActionP(new TempoDec(core, &raw, loc));
}

ActionP attribute_block(corvala_core* core, ActionSeq body, bool restructure,
                        const yy::location& loc) {
    // The block's actions are gathered under one generated name with the prefix `action_attr`, and
    // `restructure` is passed through unchanged.
    return ActionP(Action::make_action_from_actionlist(core, anonymous_name("action_attr", false),
                                                       nullptr, nullptr, release_actions(body), loc,
                                                       restructure));
}

} // namespace parse
