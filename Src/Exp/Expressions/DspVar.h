// A signal variable named in score text ("$$name"): a port of a patch equation, a value in
// expressions (the variable's sample at the present date), a control variable that an
// assignment fills with a constant, or a variable a running curve drives.
#pragma once

#include "Exp/Expressions/Reference.h"

class DspVarDef;

class DspVar final : public Reference {
public:
    // Resolves the variable at once, so a name no declaration made is reported where the
    // score writes it.
    DspVar(corvala_core* core, const std::string& name, const yy::location& loc);

    DspVar* clone() const override { return new DspVar(*this); }
    Reference* cloneref() const override { return clone(); }
    // The present sample as a Float; undefined without one.
    Value eval() const override;
    void set_reference(const TaggedValue& v) const override;
    void start_curve_assignment(exec_curve* curve, SeqContFunction* function,
                                int index) const override;
    void stop_curve_assignment(exec_curve* curve, SeqContFunction* function,
                               int index) const override;
    void set_env(Environment*, const std::list<std::string>&, int) override {}
    void set_ambiant_action(const Action*) override {}
    using Expression::show;
    std::ostream& show(std::ostream& os, int precedence) const override;
    const _etag_t* etag() const override;
    long compare_with(const Expression* other) const override;
    ExprKind kind() const override { return ExprKind::Other; }

    // The declared variable; null when the name was not declared as one.
    DspVarDef* definition = nullptr;
};

// A constant assigned to a signal variable: a control variable takes a number in every
// sample, a tab sample by sample; every other kind ignores it.
void fill_buffer_from_cte(DspVarDef& variable, const TaggedValue& v);
