// What the grammar's rule actions build with: value nodes, folded operators, pitches,
// literal maps and tabs, and the values of JSON and XML texts. Every function takes the
// owned values it is given and answers an owned result.
#pragma once

#include "Exp/Expressions/Assignment.h"
#include "Exp/Expressions/CallExpression.h"
#include "Exp/Expressions/HistoryExpressions.h"
#include "Exp/Expressions/Literals.h"
#include "Exp/Expressions/OperatorExpression.h"
#include "Exp/Expressions/ParForExpression.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Expressions/TabAccess.h"
#include "Exp/Expressions/TabComprehension.h"
#include "Exp/Functions/FunctionBody.h"
#include "Exp/Functions/PartialApplication.h"
#include "Exp/Libraries/Function_lib0.h"
#include "Exp/Values/Kind.h"
#include "Exp/Values/UniqueIdentifier.h"
#include "Exp/Values/Values.h"
#include "Parser/ParseValues.h"
#include "Tree/Score.h"
#include "Tree/duration.h"

#include <cstdint>
#include <string>

namespace parse {

// A complete expression is folded as soon as it is read, innermost first.
ExprP folded(ExprP e);
ExprP binary(const yy::location& loc, e_binop op, ExprP lhs, ExprP rhs);
// e / 1000.0, folded: a delay written in milliseconds, in seconds.
ExprP milliseconds(ExprP e);
// The negation of a written integer; the most negative one stays itself.
std::int64_t negated(std::int64_t n);

// A number below 128 in absolute value is a MIDI note number, any other midicents.
Pitch number_pitch(float number);
Pitch named_pitch(const std::string& name, bool negative);
// A double as an output stream writes it by default (2.0 gives "2").
std::string default_stream_text(double x);

// The body of a function: a sequence, or its only element.
ExprP sequence(ExprList& elements, const yy::location& loc);
void set_initial_value(Var& v, ExprP init);
ExprP scoped(corvala_core* core, VarList locals, ExprP body, const yy::location& loc);
ExprP switch_expression(corvala_core* core, ExprP selector, CaseList cases,
                        const yy::location& loc);

// The date and history forms of a variable.
enum class HistoryForm {
    date,
    rdate,
    length,
    map_values,
    map_dates,
    map_rdates,
    tab_values,
    tab_dates,
    tab_rdates
};
ExprP history(corvala_core* core, VarP variable, HistoryForm form, const yy::location& loc);
// "@plot" and "@rplot": "@gnuplot" applied to, for each variable, its name, the dates
// (relative ones for "@rplot") and the values of its history.
ExprP plot_call(corvala_core* core, bool relative, VarList variables, const yy::location& loc);
// "@dump": "@dumpvar" applied to the destination, then each variable's name and the
// variable itself.
ExprP dump_call(corvala_core* core, ExprP destination, VarList variables, const yy::location& loc);
// [element | variable in from .. to : step, guard]; no variable: an anonymous index
// over `to`; no `from`: `to` is the iteration set.
ExprP comprehension(corvala_core* core, const std::string* variable, ExprP from, ExprP to,
                    ExprP element, StepGuard step_guard, const yy::location& loc);

ExprP map_literal(KeyValueList pairs, const yy::location& loc);
ExprP empty_map();
ExprP empty_tab();

// An XML element: [tag, attributes (an empty map when none), content or Undef].
ExprP create_xml_tab(std::string tag, ExprP attributes, ExprP content);
// The first value of an attribute name is kept.
ExprP create_xml_map(ExprP attributes, const std::string& name, const std::string& value);
ExprP add_xml_tab(ExprP tab, ExprP value);

} // namespace parse
