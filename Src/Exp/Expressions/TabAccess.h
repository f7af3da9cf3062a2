// The indexed access of an expression by one or more indices: $t[i], $t[i, j].
//
// A tab is indexed from 0; a value of an atomic kind is "tab-promotable": any
// non-negative index yields the value itself; a string or a symbol yields the one-character
// String at the index; maps, interpolated maps and partial applications cannot be indexed.
// A failed index reports and yields Undef, except an index out of a tab's bounds, which
// only makes the current value Undef and lets the access go on.
//
// The access owns its head and its indices. An assignment that takes a parsed access
// over (`$t[i] := v`) takes its parts with `take_parts`; a copy clones them.
#pragma once

#include "Exp/Expressions/Expression.h"
#include "Exp/Values/Values.h"

#include <utility>
#include <vector>

class TabAccess : public NonConstantExpression {
public:
    // Takes ownership of the head and the indices.
    TabAccess(Expression* head, std::vector<Expression*> indices, const yy::location& loc)
        : NonConstantExpression(loc), head_(head), indices_(std::move(indices)) {}
    // Also takes ownership of the vector (may be null: no index).
    TabAccess(Expression* head, std::vector<Expression*>* indices, const yy::location& loc);
    // Clones the head and every index.
    TabAccess(const TabAccess& other)
        : NonConstantExpression(other), head_(clone_part(other.head_)), indices_(other.indices_) {}
    TabAccess& operator=(const TabAccess&) = delete;

    using Expression::show;
    TabAccess* clone() const override;
    Value eval() const override;
    // Folds when the head and the indices are known in the score and the access succeeds;
    // an access that would fail is left to run time after a warning.
    std::pair<variability_t, Value> eval_in_score() const override;
    CORVALA_EXPRESSION_KIND(TabAccess)
    CORVALA_EXPRESSION_CHILDREN(head_, indices_)
    bool compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const override;
    std::ostream& show(std::ostream& os, int precedence) const override;

    // Hands the head and the indices over to the caller, who then owns them; the access
    // is left empty.
    std::pair<Expression*, std::vector<Expression*>> take_parts();

    Expression* head() const { return head_.get(); }
    const std::vector<Expression*>& indices() const { return indices_; }

    // ---- the lowered evaluation's entry ----
    // `eval` with part k (0 the head, i + 1 the index i) evaluated by `part(context, k)`.
    using PartEval = Value (*)(const void* context, std::size_t k);
    Value eval_parts(PartEval part, const void* context) const;

private:
    bool compil_slot_access(std::ostream& os, TypEnv& env, Tabulation t, int precedence,
                            bool& handled) const;

    Owned<Expression> head_;
    OwnedExpressions indices_;
};
