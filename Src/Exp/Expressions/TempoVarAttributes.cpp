/*
 * Reads and writes one attribute of a tempo variable, selected by the number given at
 * construction. Each access asks thisVM() for the variable's record: without one, a read gives
 * Undef and a write is dropped. Listings go the other way, from the number back to a name through
 * the shared table.
 */
#include "Exp/Expressions/TempoVarAttributes.h"

#include "Exp/Environment/VarManagement.h"

const std::map<std::string, int>& TempoVarAttributes::name2param() {
    static const std::map<std::string, int> table = {
        {"tempo", TVP_TEMPO},       {"freq", TVP_FREQ}, {"frequency", TVP_FREQ},
        {"position", TVP_POSITION}, {"rnow", TVP_RNOW}, {"rcnow", TVP_RCNOW}};
    return table;
}

TempoVarAttributes::TempoVarAttributes(corvala_core* core_, const std::string& name_, int p,
                                       const yy::location& loc)
    : Var(core_, name_, loc), parameter(p) {}

TempoVarAttributes* TempoVarAttributes::clone() const {
    return new TempoVarAttributes(*this);
}

Value TempoVarAttributes::eval() const {
    var_management* vm = thisVM();
    return vm ? vm->get_param(parameter) : Value();
}

void TempoVarAttributes::set_var_param(const TaggedValue& v) const {
    if (var_management* vm = thisVM()) vm->set_vm_param(parameter, v);
}

// Two names share TVP_FREQ; the map iterates in alphabetical order, so $v.frequency is listed as
// $v.freq.
std::ostream& TempoVarAttributes::show(std::ostream& os, int precedence) const {
    Var::show(os, precedence);
    // The name, so that the listing reads back.
    for (const auto& [name, p] : name2param())
        if (p == parameter) return os << "." << name;
    return os << "." << parameter;
}

long TempoVarAttributes::compare_with(const Expression* other) const {
    // The cast is unchecked: other must already be a TempoVarAttributes.
    const auto* o = static_cast<const TempoVarAttributes*>(other);
    long d = static_cast<long>(identifier.number()) - static_cast<long>(o->identifier.number());
    return d != 0 ? d : static_cast<long>(parameter) - o->parameter;
}
