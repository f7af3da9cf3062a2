// A label of the score used as a date: it evaluates to the beats from now to the label.
// Anchors are resolved against the action they occur in, which the parse gives them; a
// parse checks that every anchor it saw got one.
#pragma once

#include "Exp/Expressions/Reference.h"

#include <string>

class Action;

class Anchor final : public Reference {
public:
    Anchor(corvala_core* core, const std::string& name, const yy::location& loc);
    // The copy is not registered: only the parsed node is checked.
    Anchor(const Anchor& other);
    Anchor& operator=(const Anchor&) = delete;
    ~Anchor() override;

    Anchor* clone() const override;
    Value eval() const override;
    std::pair<variability_t, Value> eval_in_score() const override;
    void set_env(Environment*, const std::list<std::string>&, int) override {}
    void set_ambiant_action(const Action* a) override;
    using Expression::show;
    std::ostream& show(std::ostream& os, int precedence) const override;
    const _etag_t* etag() const override;
    // Anchors are equal only to themselves.
    long compare_with(const Expression* other) const override;
    ExprKind kind() const override { return ExprKind::Other; }

    // False, after a report, when an anchor of this object got no action. The registry is
    // process-wide (guarded); each object checks only its own anchors, so that a parse in
    // one object never fails on another's.
    static bool check_all_references(const corvala_core* core);
    // Every object's anchors.
    static bool check_all_references(bool);

    const Action* ambient_action = nullptr;

private:
    bool registered_ = false;
};
