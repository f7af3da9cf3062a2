/*
 * Writes an object's definition back as score text. The free functions render single pieces, and
 * record_clause appends each clause to a buffer while its parts are still owned by the definition.
 * show_source then joins head, attributes and clauses. Indentation goes through the shared tab,
 * which each writer restores.
 */
#include "Tree/ObjDefinitionSource.h"

#include "Base/Tabulation.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Functions/FunctionBody.h"
#include "Tree/Bloc.h"
#include "Tree/duration.h"

#include <sstream>

std::string parameters_text(const std::list<Var*>& parameters,
                            const std::list<Expression*>& defaults) {
    std::ostringstream os;
    os << "(";
    // Three parameters and one default give 2, so only the last shows a value: "(a, b, c = 5)".
    // The min keeps the unsigned subtraction from wrapping when defaults outnumber parameters.
    const size_t first_default = parameters.size() - std::min(parameters.size(), defaults.size());
    auto d = defaults.begin();
    size_t i = 0;
    for (const Var* p : parameters) {
        if (i) os << ", ";
        os << (p ? p->name : std::string());
        if (i >= first_default && d != defaults.end()) {
            // A null default prints nothing but still uses up its position.
            if (*d) os << " = " << **d;
            ++d;
        }
        ++i;
    }
    os << ")";
    return os.str();
}

std::string parameters_text(const ObjProc::Params& parameters) {
    static const std::list<Var*> no_parameters;
    static const std::list<Expression*> no_defaults;
    return parameters_text(parameters.first ? *parameters.first : no_parameters,
                           parameters.second ? *parameters.second : no_defaults);
}

std::string attributes_text(const AttributeList* attributes) {
    if (!attributes || attributes->empty()) return {};
    std::ostringstream os;
    print(os, attributes, " ", ", ", "");
    return os.str();
}

std::string condition_text(const Expression* condition) {
    std::ostringstream os;
    os << "(";
    if (condition) os << *condition;
    os << ")";
    return os.str();
}

std::string ends_text(const Expression* end, const DuringClause* timed_end) {
    std::ostringstream os;
    if (end) os << " until (" << *end << ")";
    // The second member wins when both are set, and only it is marked with "#".
    if (timed_end && timed_end->second) {
        os << " during [" << *timed_end->second << " #]";
    } else if (timed_end && timed_end->first) {
        os << " during [";
        timed_end->first->show(os);
        os << "]";
    }
    return os.str();
}

// A null list gives an empty block, and null actions are skipped.
void write_block(std::ostream& os, const std::string& head, const ActionList* actions,
                 const std::string& tail) {
    os << tab << head << " {\n";
    tab += 1;
    if (actions)
        for (const Action* a : *actions)
            if (a) a->show(os);
    tab -= 1;
    os << tab << "}" << tail << "\n";
}

void write_body(std::ostream& os, const std::string& head, const Expression* body,
                const std::string& tail) {
    os << tab << head << " {\n";
    tab += 1;
    os << tab;
    // Without a body an indented empty line remains, as the newline is written either way.
    if (body) show_statement(os, body);
    tab -= 1;
    os << "\n" << tab << "}" << tail << "\n";
}

void ObjProc::record_clause(const std::function<void(std::ostream&)>& write) {
    // Recorded one level deep, as the clauses stand inside the definition's braces.
    const Tabulation outer = tab;
    tab = Tabulation(1);
    std::ostringstream os;
    write(os);
    tab = outer;
    clauses_source_ += os.str();
}

// Taken at construction, before finalize hands the defaults to the process.
void ObjProc::record_head() {
    head_source_ = "@obj_def " + object_name + parameters_text(parameters, defaults);
}

// Until finalize has run, the attributes are missing from the text.
std::ostream& ObjProc::show_source(std::ostream& os) const {
    return os << head_source_ << attributes_source_ << " {\n" << clauses_source_ << "}";
}
