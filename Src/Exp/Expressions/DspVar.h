// A signal channel named in score text ("$$name"): a port of a patch equation, or a
// variable a curve drives at audio rate. It is not a score variable and has no value of
// its own in expressions.
//
// STAND-IN: the DSP graph completes it, forwarding curve assignments to the channel's
// signal; here it names the channel only.
#pragma once

#include "Exp/Expressions/Reference.h"

class DspVarDef;

class DspVar final : public Reference {
public:
    // Resolves the channel at once, so a name no declaration made is reported where the
    // score writes it.
    DspVar(corvala_core* core, const std::string& name, const yy::location& loc);

    DspVar* clone() const override { return new DspVar(*this); }
    Reference* cloneref() const override { return clone(); }
    Value eval() const override;
    // The graph fills the channel from the curve between the start and the stop of a
    // curve assignment; a sample assigned in between has nowhere else to go.
    void set_reference(const TaggedValue&) const override {}
    void set_env(Environment*, const std::list<std::string>&, int) override {}
    void set_ambiant_action(const Action*) override {}
    using Expression::show;
    std::ostream& show(std::ostream& os, int precedence) const override;
    const _etag_t* etag() const override;
    long compare_with(const Expression* other) const override;
    ExprKind kind() const override { return ExprKind::Other; }

    // The declared channel; null when the name was not declared as one.
    const DspVarDef* definition = nullptr;
};
