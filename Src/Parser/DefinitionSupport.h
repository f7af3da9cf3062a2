// What the definition rules of the grammar build with: tracks, play modes, clauses run at
// load and at start, temporal patterns and objects. Like the other builders, each function
// takes the owned values of its rule, so a rule that error recovery drops leaks nothing.
#pragma once

#include "Parser/ParseValues.h"
#include "Tree/Patterns.h"
#include "Tree/PlayOption.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class ParseDriver;

namespace parse {

// ---- tracks ----
// (text, written as a name): a quoted string is a pattern, anything else a plain name.
using TrackLabel = std::pair<std::string, bool>;
using TrackLabelList = std::vector<TrackLabel>;
void define_track(ParseDriver& driver, const std::string& name, TrackLabelList labels,
                  const yy::location& loc);

// ---- play modes ----
using PlayOptionP = std::unique_ptr<PlayOption>;
using PlayOptionList = std::vector<PlayOptionP>;
// The event an option is attached to: a label (number -1) or a position (empty label).
struct EventLabel {
    std::string label;
    double number = -1.0;
};
PlayOptionP play_option(const std::string& word, double value, const yy::location& loc);
void attach_option(PlayOptionList& list, const EventLabel& label, PlayOptionP option,
                   bool at_event);
void define_play_mode(ParseDriver& driver, const std::string& name, PlayOptionList options,
                      const yy::location& loc);

// ---- clauses run at load and at start ----
void add_load_clause(ParseDriver& driver, ActionSeq actions);
void add_start_clause(ParseDriver& driver, double date, ActionSeq actions);

// ---- temporal patterns ----
using PatternP = Owned<APattern>;
using SequenceP = Owned<PatSequence>;
// The clause set of one element while its constraints are read.
using ClausesP = std::unique_ptr<OptPattern>;
struct PatternPrelude {
    VarList locals;
    ExprP refractory;
};

ClausesP new_clauses(ParseDriver& driver);
// Each setter reports a repeated clause at `loc`; the later clause wins.
enum class PatternClause { value, during, where, start, stop };
ClausesP set_clause(ParseDriver& driver, ClausesP clauses, PatternClause which, ExprP e,
                    const yy::location& loc);
ClausesP set_duration_clause(ParseDriver& driver, ClausesP clauses, DurationP d,
                             const yy::location& loc);
// A written pitch in midicents: below 128 a MIDI note number.
ExprP pattern_pitch(double number);
ExprP pattern_pitch(const std::string& name, const yy::location& loc);

PatternP note_pattern(ClausesP clauses, const yy::location& loc);
PatternP event_pattern(VarList watched, ClausesP clauses, const yy::location& loc);
PatternP state_pattern(VarList watched, ClausesP clauses, const yy::location& loc);
PatternP noevent_pattern(VarList watched, ClausesP clauses, const yy::location& loc);
// The element with its "before" window.
PatternP windowed(PatternP element, During window);
SequenceP pattern_sequence(ParseDriver& driver, PatternPrelude prelude, PatternP first,
                           const yy::location& loc);
void push_pattern(SequenceP& sequence, PatternP element);
void define_pattern(ParseDriver& driver, const std::string& name, SequenceP sequence,
                    const yy::location& loc);
// "whenever pattern::P { ... }": the group that recognises the pattern around the body.
ActionP pattern_reaction(ParseDriver& driver, const std::string& name, AttrList attributes,
                         ActionSeq body, ExprP until, During during, const yy::location& loc);

// ---- objects ----
// Opens the definition the clauses that follow add to.
void open_object(ParseDriver& driver, const std::string& name, ParamSpec params,
                 const yy::location& loc);
void close_object(ParseDriver& driver, AttrList attributes, const yy::location& loc);
void object_local(ParseDriver& driver, VarList vars, const yy::location& loc);
void object_tempo_local(ParseDriver& driver, TempoVarSpec spec, const yy::location& loc);
void object_method(ParseDriver& driver, const std::string& name, ParamSpec params, ExprP body,
                   const yy::location& loc);
void object_action_method(ParseDriver& driver, const std::string& name, ParamSpec params,
                          AttrList attributes, ActionSeq body, const yy::location& loc);
void object_abort(ParseDriver& driver, ActionSeq body, const yy::location& loc);
void object_init(ParseDriver& driver, ActionSeq body, const yy::location& loc);
void object_broadcast(ParseDriver& driver, const std::string& name, ParamSpec params, ExprP body,
                      const yy::location& loc);
void object_reaction(ParseDriver& driver, ExprP condition, AttrList attributes, ActionSeq body,
                     ExprP until, During during, const yy::location& loc);
void object_expression_reaction(ParseDriver& driver, ExprP condition, ExprP body, ExprP until,
                                During during, const yy::location& loc);

} // namespace parse
