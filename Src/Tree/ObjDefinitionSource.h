// The pieces of an object's definition as the score writes them, for `ObjProc` to record
// its clauses while they are read. Each writes at the current indentation.
#pragma once

#include "Tree/ObjDefinition.h"

#include <ostream>
#include <string>

// "(a, b = 2)": the parameters with their defaults, which go to the last ones.
std::string parameters_text(const ObjProc::Params& parameters);
std::string parameters_text(const std::list<Var*>& parameters,
                            const std::list<Expression*>& defaults);
// " @a, @b", or nothing without attributes.
std::string attributes_text(const AttributeList* attributes);
// "(condition)".
std::string condition_text(const Expression* condition);
// " until (end) during [...]", each part only when given.
std::string ends_text(const Expression* end, const DuringClause* timed_end);
// head " {", the actions one level deeper, "}" and `tail`.
void write_block(std::ostream& os, const std::string& head, const ActionList* actions,
                 const std::string& tail = "");
// head " {", the body as a statement one level deeper, "}" and `tail`.
void write_body(std::ostream& os, const std::string& head, const Expression* body,
                const std::string& tail = "");
