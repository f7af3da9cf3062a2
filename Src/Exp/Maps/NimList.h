// The syntax tree of an interpolated-map literal ("NIM { ... }"): `NimList` and its
// breakpoints `NimPoint`, owned by the literal's expression node `NimDefinition`, which
// forwards to them its traversals, copies, order and printing. Each evaluation of the
// literal reads it into numbers (`RealNimList`, RealNimList.h).
#pragma once

#include "Exp/Expressions/Expression.h"

#include <list>
#include <memory>
#include <ostream>

// The kind of a generated breakpoint: a linear step, or a cubic step with an end slope.
enum KindPoly : int { KIND_POLY_LINEAR = 1, KIND_POLY_CUBIC = 2 };

class NimPoint {
public:
    // An ordinary breakpoint: `start` is present exactly when the literal has no initial
    // values; `relative` tells that the abscissa is a duration (else an absolute date).
    NimPoint(Expression* abscissa, bool relative, Expression* start, Expression* end,
             Expression* type);
    // The generated breakpoints of the compact steps of a continuous literal ("+", "-",
    // "*", "\\", "="): the abscissa is a duration, `t` the end slope of a cubic step. A
    // count written as an integer is held as a Float constant. Without a duration the
    // first form steps over 1; without a value the third steps by 1 (linear) or -1.
    NimPoint(KindPoly k, long n, Expression* d);
    NimPoint(KindPoly k, Expression* v, Expression* d);
    NimPoint(KindPoly k, Expression* t, Expression* d, Expression* v);
    NimPoint(KindPoly k, Expression* t, Expression* d, long n);
    NimPoint(KindPoly k, Expression* t, long n, Expression* v);
    NimPoint(KindPoly k, Expression* t, long m, long n);
    NimPoint(const NimPoint& other); // clones every expression present
    NimPoint& operator=(const NimPoint&) = delete;

    // The expressions present, in the order the walks of the literal visit them.
    void for_each_expression(const Expression::ChildVisitor& f);
    void for_each_expression(const Expression::ConstChildVisitor& f) const;

    long compare_with(const NimPoint& other) const;
    // Begins with ",  ".
    void show(std::ostream& os, bool has_initial_values) const;

    bool generated() const { return generated_ != 0; }
    const Expression* abscissa() const { return abscissa_.get(); }
    bool relative() const { return relative_; }
    const Expression* type() const { return type_.get(); }
    const Expression* start() const { return start_.get(); }
    const Expression* end() const { return end_.get(); }
    KindPoly kind() const { return kind_; }
    const Expression* value() const { return value_.get(); }
    const Expression* tangent() const { return tangent_.get(); }

private:
    NimPoint(KindPoly k, Expression* abscissa, Expression* value, Expression* tangent, bool);

    // The expressions in the order the traversals visit them.
    std::vector<Expression*> visited() const;

    int generated_ = 0;
    Owned<Expression> abscissa_;
    bool relative_ = true;
    Owned<Expression> type_;
    Owned<Expression> start_;
    Owned<Expression> end_;
    KindPoly kind_ = KIND_POLY_LINEAR;
    Owned<Expression> value_;
    Owned<Expression> tangent_;
};

class NimList {
public:
    // Takes ownership of the expressions and breakpoints; `initial` may be null.
    NimList(Expression* start, Expression* initial, std::list<NimPoint*> points);
    NimList(const NimList& other); // clones every expression and breakpoint
    NimList& operator=(const NimList&) = delete;

    NimList* clone() const;

    // The expressions present, in the order the walks of the literal visit them.
    void for_each_expression(const Expression::ChildVisitor& f);
    void for_each_expression(const Expression::ConstChildVisitor& f) const;

    long compare_with(const NimList& other) const;

    Expression* start() const { return start_.get(); }
    Expression* initial() const { return initial_.get(); }
    bool has_initial_values() const { return initial_ != nullptr; }
    const std::list<std::unique_ptr<NimPoint>>& points() const { return points_; }

private:
    Owned<Expression> start_;
    Owned<Expression> initial_;
    std::list<std::unique_ptr<NimPoint>> points_;
};
