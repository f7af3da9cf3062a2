/*
 * Expression nodes that read what is kept about a variable besides its value: the date of an
 * assignment, or the history of its values, dates or relative dates. Each node owns a copy of the
 * variable reference, made at construction from the pointer it is given, and reads through that
 * copy again at every evaluation. Printing and variable collection use the same copy, and
 * comparison looks at it first, before the unit or the kind.
 */
#include "Exp/Expressions/HistoryExpressions.h"

#include "Base/Error.h"
#include "Exp/Environment/Environment.h"
#include "Exp/Libraries/Function_history.h"
#include "Exp/Values/Values.h"

namespace {

// The copy has to be made before the release, after which v must not be used. v is dereferenced
// without a test, so it cannot be null.
Var take(Var* v) {
    Var copy(*v);
    ARoot::release(nullptr, v);
    return copy;
}

// The variables' index expressions by identity, then their names.
long compare_variables(const Var& a, const Var& b) {
    // Two index expressions that read alike but are separate objects count as different, and their
    // order follows their addresses, so it can change between runs. Names decide only when both
    // variables share one index object or have none.
    if (a.history_index != b.history_index)
        return reinterpret_cast<intptr_t>(a.history_index.get()) <
                       reinterpret_cast<intptr_t>(b.history_index.get())
                   ? -1
                   : 1;
    return a.name.compare(b.name);
}

} // namespace

// ---------------------------------------------------------------------------------------
// DateVar
// ---------------------------------------------------------------------------------------

DateVar::DateVar(Var* variable, duration_type unit, const yy::location& loc)
    : NonConstantExpression(loc), variable_(take(variable)), unit_(unit) {}

DateVar* DateVar::clone() const {
    return new DateVar(*this);
}

Value DateVar::eval() const {
    return variable_.get_date(unit_);
}

void DateVar::get_variables(std::set<const Var*, VarPtrLess>& vars) const {
    vars.insert(&variable_);
}

std::ostream& DateVar::show(std::ostream& os, int precedence) const {
    if (precedence >= 100) os << "(";
    os << (unit_ == ABSOLUTE ? "@date(" : "@rdate(");
    variable_.show(os, 0);
    os << ") ";
    if (precedence >= 100) os << ")";
    return os;
}

// "@date" and "@rdate" of one variable are told apart by their unit.
long DateVar::compare_with(const Expression* other) const {
    const auto* o = static_cast<const DateVar*>(other);
    if (long d = compare_variables(variable_, o->variable_)) return d;
    return static_cast<long>(unit_) - static_cast<long>(o->unit_);
}

// ---------------------------------------------------------------------------------------
// VarHistories
// ---------------------------------------------------------------------------------------

VarHistories::VarHistories(Var* variable, int kind, bool as_tab, const yy::location& loc)
    : NonConstantExpression(loc), variable_(take(variable)), kind_(kind), as_tab_(as_tab) {}

VarHistories* VarHistories::clone() const {
    return new VarHistories(*this);
}

Value VarHistories::eval() const {
    var_management* vm = variable_.thisVM();
    // Tested before the kind, so without a var_management even length yields a default Value
    // rather than 0.
    if (!vm) return Value();
    switch (kind_) {
    case values:
        return as_tab_ ? make_history_val_tab(*vm) : make_history_val_map(*vm);
    case dates:
        return as_tab_ ? make_history_date_tab(*vm) : make_history_date_map(*vm);
    case rdates:
        return as_tab_ ? make_history_rdate_tab(*vm) : make_history_rdate_map(*vm);
    // The length is the capacity of the history, not a count of the assignments made so far, and
    // as_tab_ plays no part in it.
    case length:
        return IntValue(static_cast<long>(vm->capacity()));
    default:
        CORVALA_INTERNAL_ERROR();
        error_location(scloc());
        return Value();
    }
}

void VarHistories::get_variables(std::set<const Var*, VarPtrLess>& vars) const {
    vars.insert(&variable_);
}

std::ostream& VarHistories::show(std::ostream& os, int precedence) const {
    if (precedence >= 100) os << "(";
    if (kind_ == length) {
        os << "@history_length(";
    } else {
        os << (as_tab_ ? "@tab_history" : "@map_history");
        // With as_tab_ set and kind_ equal to dates, the pieces join as "@tab_history_date(";
        // plain values add only the parenthesis.
        os << (kind_ == dates ? "_date(" : kind_ == rdates ? "_rdate(" : "(");
    }
    variable_.show(os, 0);
    os << ")";
    if (precedence >= 100) os << ")";
    return os;
}

// Two history forms of one variable are told apart by their kind and form.
long VarHistories::compare_with(const Expression* other) const {
    const auto* o = static_cast<const VarHistories*>(other);
    if (long d = compare_variables(variable_, o->variable_)) return d;
    if (kind_ != o->kind_) return kind_ - o->kind_;
    return static_cast<long>(as_tab_) - static_cast<long>(o->as_tab_);
}
