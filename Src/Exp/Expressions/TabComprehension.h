// A tab comprehension: a new tab made of a body's values, one for each element of an
// iteration set or each number of a half-open arithmetic range, the iterations kept by
// an optional filter:
//     [ body | $i in iterset ]      [ body | $i in (start .. stop, step) ]
// The comprehension's variable is renamed to a fresh internal variable in the body and
// the filter, so that it never touches a score variable of the same name.
#pragma once

#include "Exp/Expressions/Expression.h"
#include "Exp/Values/Values.h"

#include <memory>
#include <string>

class corvala_core;

class TabComprehension : public NonConstantExpression {
public:
    // With a step: the range from 0.0 to `e`; without: `e` is the iteration set.
    TabComprehension(corvala_core* core, const std::string* variable, Expression* e,
                     Expression* body, Expression* step, Expression* filter,
                     const yy::location& loc);
    // With a start or a step: the range from `start` to `e`; else `e` is the iteration set.
    TabComprehension(corvala_core* core, const std::string* variable, Expression* start,
                     Expression* e, Expression* step, Expression* body, Expression* filter,
                     const yy::location& loc);
    TabComprehension(const TabComprehension& other);
    TabComprehension& operator=(const TabComprehension&) = delete;
    CORVALA_EXPRESSION_KIND(TabComprehension)
    // The index variable is bound by the comprehension: it is no child, only bound with it.
    CORVALA_EXPRESSION_CHILDREN(iterset_, start_, stop_, step_, filter_, body_)

    TabComprehension* clone() const override;
    Value eval() const override;
    void set_env(Environment* env, const std::list<std::string>& locals, int level) override;
    void set_ambiant_action(const Action* a) override;
    using Expression::show;
    std::ostream& show(std::ostream& os, int precedence) const override;
    long compare_with(const Expression* other) const override;

    const Var* index_variable() const { return index_var_.get(); }

private:
    void rename_variable();
    // Reports at the comprehension's location and answers Undef.
    Value fail(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    // One iteration: binds the index, asks the filter, appends the body's value. False
    // when the result would pass the largest tab (reported).
    bool iterate(data_tab_t& result, const TaggedValue& index) const;
    Value eval_numeric(long start, long stop, long step) const;
    Value eval_numeric(double start, double stop, double step) const;
    Value too_long(double start, double stop, double step) const;

    const std::string* variable_; // as written, not owned; null without variable
    std::shared_ptr<Var> index_var_;
    Owned<Expression> iterset_;
    Owned<Expression> start_;
    Owned<Expression> stop_;
    Owned<Expression> step_;
    Owned<Expression> body_;
    Owned<Expression> filter_;
};
