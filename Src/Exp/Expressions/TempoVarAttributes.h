// An attribute of a tempo variable: $v.tempo, $v.freq (or $v.frequency), $v.position,
// $v.rnow, $v.rcnow, read from and written to the variable's record.
#pragma once

#include "Exp/Expressions/Reference.h"

#include <map>
#include <string>

class TempoVarAttributes : public Var {
public:
    // The attribute names and their numbers.
    static const std::map<std::string, int>& name2param();

    TempoVarAttributes(corvala_core* core, const std::string& name, int parameter,
                       const yy::location& loc);
    TempoVarAttributes(const TempoVarAttributes&) = default;

    TempoVarAttributes* clone() const override;
    Value eval() const override;
    using Var::show;
    std::ostream& show(std::ostream& os, int precedence) const override;
    long compare_with(const Expression* other) const override;
    CORVALA_EXPRESSION_KIND(TempoVarAttributes)

    // Gives the attribute a value through the variable's record; nothing without one.
    void set_var_param(const TaggedValue& v) const;

    int parameter;
};
