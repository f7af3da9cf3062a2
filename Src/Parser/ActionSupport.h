// What the action rules of the grammar build with: each function takes the owned
// semantic values of its rule and answers the owned action, so that a rule never holds
// a raw pointer across a call that may report or throw.
#pragma once

#include "Exp/Expressions/ActionAsExpression.h"
#include "Parser/ParseValues.h"

#include <cstdint>
#include <string>

class ScoreEnvironment;
class corvala_core;

namespace parse {

// The actions of a sequence as a list held by the caller (`release_actions` makes one on
// the heap); the sequence is left empty.
ActionList take_actions(ActionSeq& seq);

// The stand-in for an action that did not parse: an assertion of false, so that the
// sequence around it goes on.
ActionP placeholder(corvala_core* core, const yy::location& loc);

// The event designators of a synchronisation or tempo attribute; null for none.
ExpressionList* event_list(ExprList events);

DurationP make_duration(ExprP e, duration_type unit);
// A duration written in milliseconds, in seconds.
DurationP make_ms_duration(ExprP e);

// A delay written before an action replaces any the action carries; with `date` it is the
// date delay instead.
ActionP delayed(ActionP action, DurationP delay, bool date);

ActionP group(corvala_core* core, const std::string* name, DurationP delay, AttrList attributes,
              ActionSeq body, ExprP until, During during, const yy::location& loc);
ActionP loop(corvala_core* core, const std::string* name, DurationP delay, DurationP period,
             AttrList attributes, ActionSeq body, ExprP until, During during,
             const yy::location& loc);
ActionP reaction(corvala_core* core, const std::string* name, ExprP condition, AttrList attributes,
                 ActionSeq body, ExprP until, During during, const yy::location& loc);
ActionP conditional(corvala_core* core, AttrList attributes, ExprP condition, ActionSeq then_part,
                    ActionSeq* else_part, const yy::location& loc);
ActionP switch_action(corvala_core* core, AttrList attributes, ExprP selector, CaseBlocList cases,
                      const yy::location& loc);
// `second` is null for the one-variable form.
ActionP forall(corvala_core* core, const std::string& first, const std::string* second,
               ExprP collection, AttrList attributes, ActionSeq body, const yy::location& loc);

// A message line holding `first`, with room for the few elements a line mostly has: the
// line grows without a block per element.
OwnedExpressions message_line(ExprP first);
// The line owns `element` once it is in it, so a failed growth frees nothing twice and
// leaks nothing.
void add_to_line(OwnedExpressions& line, ExprP element);
ActionP message(corvala_core* core, ExprP receiver, MessageSeq lines, AttrList attributes,
                const yy::location& loc);
ActionP kill(corvala_core* core, ExprP target, const std::string& base, DurationP delay,
             AttrList attributes, const yy::location& loc);
ActionP kill_of(corvala_core* core, ExprP target, ExprP of, const std::string& base,
                DurationP delay, AttrList attributes, const yy::location& loc);
ActionP expression_action(corvala_core* core, ExprP expression, AttrList attributes,
                          const yy::location& loc);
ActionP assert_action(corvala_core* core, ExprP condition, AttrList attributes,
                      const yy::location& loc);
// "with" domain "do" target := value, or process <- value.
ActionP future_assignment(corvala_core* core, UniqueIdentifier domain, VarP target, ExprP value,
                          AttrList attributes, const yy::location& loc);
ActionP future_call(corvala_core* core, UniqueIdentifier domain, ExprP process, ExprP value,
                    AttrList attributes, const yy::location& loc);
ActionP let_assignment(corvala_core* core, ExprP target, ExprP value, int op, AttrList attributes,
                       const yy::location& loc);
// $t[i, j] op= e, stored in place.
ActionP element_assignment(corvala_core* core, ExprP tab, ExprList indices, int op, ExprP value,
                           AttrList attributes, const yy::location& access_loc,
                           const yy::location& loc);
ActionP proc_call(corvala_core* core, ExprP callee, ArgList args, AttrList attributes,
                  const yy::location& loc);
ActionP method_call(corvala_core* core, ExprP object, const std::string& method, ArgList args,
                    AttrList attributes, const yy::location& loc);
ActionP internal_command(corvala_core* core, const std::string& text, ExprList args,
                         AttrList attributes, const yy::location& loc);

// The OSC actions and the file actions.
ActionP osc_send(corvala_core* core, ExprP name, OscTargets targets, bool global,
                 AttrList attributes, const yy::location& loc);
ActionP osc_receive(corvala_core* core, ExprP name, ExprP host, ExprP port, ExprP address,
                    OscCallback callback, AttrList attributes, const yy::location& loc);
ActionP osc_client(corvala_core* core, ExprP name, ExprP host, ExprP port, ExprP callback,
                   bool global, AttrList attributes, const yy::location& loc);
ActionP osc_switch(corvala_core* core, ExprP name, bool on, AttrList attributes,
                   const yy::location& loc);
ActionP open_file(corvala_core* core, ExprP key, ExprP file_name, std::int64_t mode,
                  AttrList attributes, const yy::location& loc);
ActionP close_file(corvala_core* core, ExprP key, AttrList attributes, const yy::location& loc);

// A process or an object named in the text, as a Proc value of `env`.
ExprP proc_name(ScoreEnvironment* env, const std::string& name);

ActionP local_declaration(corvala_core* core, VarList vars, const yy::location& loc);
ActionP global_declaration(corvala_core* core, VarList vars, const yy::location& loc);
ActionP tempo_declaration(corvala_core* core, TempoVarSpec spec, const yy::location& loc);

// The "@action" and "@abort" blocks: a group named "action_attr" (the single action
// itself for "@action" when it needs no group).
ActionP attribute_block(corvala_core* core, ActionSeq body, bool restructure,
                        const yy::location& loc);

} // namespace parse
