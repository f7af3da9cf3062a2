/*
 * Carries out the definition rules of the grammar on the parse driver, which holds the state they
 * share: the score, the load actions and the object definition being read. A pattern is built
 * bottom up, from a clause set to an element, a sequence and an entry in the score's dictionary.
 * An object is built in place: open_object sets the current definition, the clause functions add
 * to it, and close_object clears and finalizes it. Owned arguments are released only where
 * something takes them, so a definition that is dropped frees its parts.
 */
#include "Parser/DefinitionSupport.h"

#include "Base/Error.h"
#include "Exp/Values/Values.h"
#include "Parser/ActionSupport.h"
#include "Parser/parsedriver.h"
#include "Tree/Actions/Declarations.h"
#include "Tree/NoteName.h"
#include "Tree/ObjDefinition.h"
#include "Tree/Patterns.h"
#include "Tree/PlayMode.h"
#include "Tree/Score.h"
#include "Tree/Track.h"

#include <list>

namespace parse {

namespace {

// Null both when no definition is open and when the current one is not an ObjProc. The object
// functions test for it and drop their clause, whose owned arguments then free themselves.
ObjProc* open_definition(ParseDriver& driver) {
    return dynamic_cast<ObjProc*>(driver.current_obj_def);
}

// The heap lists the object clauses take.
ObjProc::Params heap_params(ParamSpec& spec) {
    // Both helpers empty the lists of `spec`, so one spec can be turned into heap lists only once.
    return {new std::list<Var*>(release_vars(spec.params)),
            new std::list<Expression*>(release_to_list(spec.defaults))};
}

// One written part is enough to make a clause, and the other stays null; with neither there is no
// clause at all.
DuringClause* heap_during(During& d) {
    if (!d.duration && !d.count) return nullptr;
    return new DuringClause(d.duration.release(), d.count.release());
}

} // namespace

// ---------------------------------------------------------------------------------------
// Tracks and play modes
// ---------------------------------------------------------------------------------------

void define_track(ParseDriver& driver, const std::string& name, TrackLabelList labels,
                  const yy::location& loc) {
    // The list is a local passed by address and lives only until this function returns.
    matchl_t list(labels.begin(), labels.end());
    TrackDefinition::make(driver.core, name, &list, loc);
}

PlayOptionP play_option(const std::string& word, double value, const yy::location& loc) {
    return PlayOptionP(PlayOption::make(word, value, loc));
}

void attach_option(PlayOptionList& list, const EventLabel& label, PlayOptionP option,
                   bool at_event) {
    // A null option is skipped, so the list never receives a null entry here.
    if (!option) return;
    option->label = label.label;
    // An option attached by label keeps the default -1 as its position; one attached at 2.5 has an
    // empty label and position 2.5.
    option->position = static_cast<float>(label.number);
    option->at_event = at_event;
    list.push_back(std::move(option));
}

void define_play_mode(ParseDriver& driver, const std::string& name, PlayOptionList options,
                      const yy::location& loc) {
    // Leaving before anything is released lets the owned options free themselves.
    if (!driver.score) {
        driver.error(loc, "play mode definition needs a score: '" + name + "' ignored");
        return;
    }
    std::list<PlayOption*> raw;
    for (PlayOptionP& o : options)
        raw.push_back(o.release());
    driver.score->play_modes.define(name, &raw, loc);
}

// ---------------------------------------------------------------------------------------
// Clauses run at load and at start
// ---------------------------------------------------------------------------------------

void add_load_clause(ParseDriver& driver, ActionSeq actions) {
    // This has to come before the loop, which moves the actions out and would leave only null
    // entries to propagate.
    if (!driver.reading_file()) driver.propagate(actions);
    for (ActionP& a : actions)
        if (a) driver.load_actions.push_back(std::move(a));
}

void add_start_clause(ParseDriver& driver, double date, ActionSeq actions) {
    // Propagation comes first because the insertion below takes the whole sequence away.
    if (!driver.reading_file()) driver.propagate(actions);
    driver.insert_start_clauses(date, std::move(actions));
}

// ---------------------------------------------------------------------------------------
// Temporal patterns
// ---------------------------------------------------------------------------------------

ClausesP new_clauses(ParseDriver& driver) {
    return std::make_unique<OptPattern>(driver.core);
}

// The switch only picks the slot and its message; the test for a repeat and the replacement are
// then common to all five clauses. A null `clauses` starts a new set, so the first constraint of
// an element needs no special rule.
ClausesP set_clause(ParseDriver& driver, ClausesP clauses, PatternClause which, ExprP e,
                    const yy::location& loc) {
    if (!clauses) clauses = new_clauses(driver);
    Expression** field = nullptr;
    const char* repeated = "";
    switch (which) {
    case PatternClause::value:
        field = &clauses->value;
        repeated = "Only one value clause can be defined in a pattern";
        break;
    case PatternClause::during:
        field = &clauses->during;
        repeated = "Only one during clause can be defined in a pattern";
        break;
    case PatternClause::where:
        field = &clauses->where;
        repeated = "Only one where clause can be defined in a pattern";
        break;
    case PatternClause::start:
        field = &clauses->start;
        repeated = "Only one start clause can be defined in a pattern";
        break;
    case PatternClause::stop:
        field = &clauses->stop;
        repeated = "Only one stop clause can be defined in a pattern";
        break;
    }
    // The slot is a raw pointer, so the earlier expression must be deleted before it is
    // overwritten or it would leak. With two value clauses, the first is freed after the error and
    // the second stays.
    if (*field) {
        driver.error(loc, repeated);
        delete *field;
    }
    *field = e.release();
    return clauses;
}

// Works like set_clause, but a duration is not an Expression and so cannot go through the slot
// pointer used there.
ClausesP set_duration_clause(ParseDriver& driver, ClausesP clauses, DurationP d,
                             const yy::location& loc) {
    if (!clauses) clauses = new_clauses(driver);
    if (clauses->duration) {
        driver.error(loc, "Only one duration clause can be defined in a pattern");
        delete clauses->duration;
    }
    clauses->duration = d.release();
    return clauses;
}

// 60 gives 6000 and 127.5 gives 12750, while 128 and 6000 are kept as they are.
ExprP pattern_pitch(double number) {
    return ExprP(new FloatValue(number < 128.0 ? number * 100.0 : number));
}

// The converted name is used as it comes, without the factor of 100 that small numbers get.
ExprP pattern_pitch(const std::string& name, const yy::location&) {
    return ExprP(new FloatValue(symb_to_midicent(name)));
}

// The clause set is dereferenced without a test, here and in the three builders below, so an
// element without constraints must still pass the result of new_clauses.
PatternP note_pattern(ClausesP clauses, const yy::location& loc) {
    return PatternP(new PatNote(*clauses, loc));
}

PatternP event_pattern(VarList watched, ClausesP clauses, const yy::location& loc) {
    return PatternP(new PatEvent(release_vars(watched), *clauses, loc));
}

PatternP state_pattern(VarList watched, ClausesP clauses, const yy::location& loc) {
    return PatternP(new PatState(release_vars(watched), *clauses, loc));
}

PatternP noevent_pattern(VarList watched, ClausesP clauses, const yy::location& loc) {
    return PatternP(new PatNoEvent(release_vars(watched), *clauses, loc));
}

// A null element comes back null, and its window is freed with the argument.
PatternP windowed(PatternP element, During window) {
    if (element)
        element->set_before(new BeforeClause(window.duration.release(), window.count.release()));
    return element;
}

SequenceP pattern_sequence(ParseDriver& driver, PatternPrelude prelude, PatternP first,
                           const yy::location& loc) {
    // The list of locals is passed by address and ends with this function, whereas the refractory
    // expression and the first element are released to the sequence. Later elements arrive through
    // push_pattern.
    std::list<Var*> locals = release_vars(prelude.locals);
    return SequenceP(
        new PatSequence(driver.core, &locals, prelude.refractory.release(), first.release(), loc));
}

// Without a sequence the element is not released, so its owner frees it.
void push_pattern(SequenceP& sequence, PatternP element) {
    if (sequence) sequence->push(element.release());
}

void define_pattern(ParseDriver& driver, const std::string& name, SequenceP sequence,
                    const yy::location& loc) {
    // The return comes before the release, so an ignored sequence is freed by its owner.
    if (!driver.score) {
        driver.error(loc, "pattern definition needs a score: '" + name + "' ignored");
        return;
    }
    driver.score->patterns().make(name, sequence.release(), loc);
}

ActionP pattern_reaction(ParseDriver& driver, const std::string& name, AttrList attributes,
                         ActionSeq body, ExprP until, During during, const yy::location& loc) {
    DuringClause d(during.duration.release(), during.count.release());
    // The reaction is built even without a score; it then gets a null dictionary.
    const PatternDictionary* patterns = driver.score ? &driver.score->patterns() : nullptr;
    return ActionP(new WhenOnPattern(driver.core, patterns, nullptr, name,
                                     release_attributes(std::move(attributes)),
                                     release_actions(body), until.release(), &d, loc));
}

// ---------------------------------------------------------------------------------------
// Objects
// ---------------------------------------------------------------------------------------

void open_object(ParseDriver& driver, const std::string& name, ParamSpec params,
                 const yy::location& loc) {
    // Both lists are locals passed by address; open_object empties the written spec into them.
    std::list<Var*> vars = release_vars(params.params);
    std::list<Expression*> defaults = release_to_list(params.defaults);
    // The score owns the definition from its creation: a parse abandoned inside the body
    // frees it with the score.
    driver.current_obj_def = new ObjProc(driver.core, driver.score, name, &vars, &defaults, loc);
}

void close_object(ParseDriver& driver, AttrList attributes, const yy::location& loc) {
    // The definition is read before the driver's pointer is cleared. Clearing comes before the
    // null test and before finalize, so the definition counts as closed on every path, and later
    // clauses find none until the next open_object.
    ObjProc* object = open_definition(driver);
    driver.current_obj_def = nullptr;
    if (!object) return;
    object->finalize(driver.score, release_attributes(std::move(attributes)), loc);
}

void object_local(ParseDriver& driver, VarList vars, const yy::location& loc) {
    if (ObjProc* object = open_definition(driver))
        object->add_local(new std::list<Var*>(release_vars(vars)), loc);
}

void object_tempo_local(ParseDriver& driver, TempoVarSpec spec, const yy::location& loc) {
    ActionP declaration = tempo_declaration(driver.core, std::move(spec), loc);
    ObjProc* object = open_definition(driver);
    if (!object) return;
    // Ownership is given up only once the cast has succeeded. Any other declaration, or one read
    // with no object open, is freed by `declaration`.
    if (auto* tempo = dynamic_cast<TempoDec*>(declaration.get())) {
        declaration.release();
        object->add_local(tempo);
    }
}

void object_method(ParseDriver& driver, const std::string& name, ParamSpec params, ExprP body,
                   const yy::location& loc) {
    if (ObjProc* object = open_definition(driver))
        object->add_method(name, heap_params(params), body.release(), loc);
}

void object_action_method(ParseDriver& driver, const std::string& name, ParamSpec params,
                          AttrList attributes, ActionSeq body, const yy::location& loc) {
    ObjProc* object = open_definition(driver);
    // The test precedes every release, since a part released with no object to take it would have
    // no owner.
    if (!object) return;
    // The attribute list is read even when empty; no attribute means no group around the
    // body.
    AttributeList* attrs = attributes.empty() ? nullptr : release_attributes(std::move(attributes));
    object->add_method(name, heap_params(params), release_actions(body), attrs, loc);
}

void object_abort(ParseDriver& driver, ActionSeq body, const yy::location& loc) {
    if (ObjProc* object = open_definition(driver)) object->add_abort(release_actions(body), loc);
}

void object_init(ParseDriver& driver, ActionSeq body, const yy::location& loc) {
    if (ObjProc* object = open_definition(driver)) object->add_init(release_actions(body), loc);
}

void object_broadcast(ParseDriver& driver, const std::string& name, ParamSpec params, ExprP body,
                      const yy::location& loc) {
    if (ObjProc* object = open_definition(driver))
        object->add_broadcast(name, heap_params(params), body.release(), loc);
}

void object_reaction(ParseDriver& driver, ExprP condition, AttrList attributes, ActionSeq body,
                     ExprP until, During during, const yy::location& loc) {
    ObjProc* object = open_definition(driver);
    if (!object) return;
    // Unlike object_action_method, an empty list is not turned into null here: release_attributes
    // answers the shared empty list.
    AttributeList* attrs = release_attributes(std::move(attributes));
    object->add_reaction(condition.release(), attrs, release_actions(body), until.release(),
                         heap_during(during), loc);
}

// The form whose body is an expression; it has no attributes and picks the shorter add_reaction
// overload.
void object_expression_reaction(ParseDriver& driver, ExprP condition, ExprP body, ExprP until,
                                During during, const yy::location& loc) {
    if (ObjProc* object = open_definition(driver))
        object->add_reaction(condition.release(), body.release(), until.release(),
                             heap_during(during), loc);
}

} // namespace parse
