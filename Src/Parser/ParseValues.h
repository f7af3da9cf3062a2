// The semantic values of the score grammar. Every value owns what it holds, so that a
// value the parser drops (error recovery, an abandoned parse, an exception) frees its
// tree instead of leaking it; a rule hands a value on by releasing it into the
// constructor or builder that takes it.
#pragma once

#include "Base/ARoot.h"
#include "Base/SpareBlocks.h"
#include "Exp/Expressions/Expression.h"
#include "Exp/Expressions/Reference.h"
#include "Tree/Action.h"
#include "Tree/Actions/Messages.h"
#include "Tree/Attributes.h"
#include "Tree/Pitch.h"
#include "Tree/duration.h"

#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace parse {

using ExprP = Owned<Expression>;
using ExprList = std::vector<ExprP>;
using VarP = Owned<Var>;
using VarList = std::vector<VarP>;
// Variables or signal channels.
using RefP = Owned<Reference>;
using RefList = std::vector<RefP>;
using AttrP = Owned<Attribute>;
using AttrList = std::vector<AttrP>;
// A pitch is two words, held in the grammar's cell: no block of its own.
using PitchList = std::vector<Pitch>;
// The grammar's short-lived lists start in the room an emptied one left: a load's lasting
// objects keep the allocator's small-block caches drained, so each list took the
// allocator's slow road both ways. A few rooms per thread do, as a list is emptied soon.
template <class Seq>
using SpareSeqs = SpareRooms<typename Seq::value_type, 16>;
using NameList = std::list<std::string>;

// (label or null, argument) of a call.
using Arg = std::pair<const std::string*, ExprP>;
using ArgList = std::vector<Arg>;
using KeyValue = std::pair<ExprP, ExprP>;
using KeyValueList = std::vector<KeyValue>;

// A group of a multi-note event, and whether it was followed by "'".
struct Multi {
    PitchList pitches;
    bool flagged = false;
};

using Bindings = std::vector<std::pair<VarP, ExprP>>;

struct ParamSpec {
    VarList params;
    ExprList defaults;
};

struct StepGuard {
    ExprP step;
    ExprP guard;
};

struct Case {
    ExprP label;
    ExprP body;
};
using CaseList = std::vector<Case>;

// ---- actions ----
using ActionP = Owned<Action>;
using ActionSeq = std::vector<ActionP>;
using DurationP = std::unique_ptr<CorvDuration>;

// The "during" bound of a compound action: a duration or a count, or neither.
struct During {
    DurationP duration;
    ExprP count;
};

// The lines of a message to a receiver, each a list of elements, in the form the message
// keeps them: a line read is handed over as it is.
using MessageSeq = ArgumentLines;

struct CaseBloc {
    ExprP label;
    ActionSeq body;
};
using CaseBlocList = std::vector<CaseBloc>;

// One declared tempo variable: its tempo and period, and its initial value.
struct TempoVarSpec {
    VarP var;
    double tempo = 0.0;
    double period = 0.0;
    ExprP init;
};

// The receiving side of "oscrecv": variables, or one callable.
struct OscCallback {
    VarList vars;
    ExprP callable;
};

struct OscTarget {
    ExprP host;
    ExprP port;
    ExprP address;
};
using OscTargets = std::vector<OscTarget>;

// What the builders take: raw pointers, the ownership passing with them.
std::vector<Expression*> release_all(ExprList& list);
std::list<Expression*> release_to_list(ExprList& list);
std::list<Var*> release_vars(VarList& list);
AttributeList* release_attributes(AttrList list);
// A new list of the actions; the sequence is left empty.
ActionList* release_actions(ActionSeq& seq);
// Borrowed views of owned pitches: the builders read them and keep nothing.
std::vector<Pitch*> view(PitchList& list);

} // namespace parse
