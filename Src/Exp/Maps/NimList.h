// The syntax tree of an interpolated-map literal ("NIM { ... }"): `NimList` and its
// breakpoints `NimPoint`, owned by the literal's expression node `NimDefinition`, which
// forwards to them its traversals, copies, order and printing. Each evaluation of the
// literal reads it into numbers (`RealNimList`, RealNimList.h).
#pragma once

#include "Exp/Expressions/Expression.h"

#include <list>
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
    ~NimPoint();

    // The expressions present, in the order the walks of the literal visit them.
    void for_each_expression(const Expression::ChildVisitor& f);
    void for_each_expression(const Expression::ConstChildVisitor& f) const;

    long compare_with(const NimPoint& other) const;
    // Begins with ",  ".
    void show(std::ostream& os, bool has_initial_values) const;

    bool generated() const { return generated_ != 0; }
    const Expression* abscissa() const { return abscissa_; }
    bool relative() const { return relative_; }
    const Expression* type() const { return type_; }
    const Expression* start() const { return start_; }
    const Expression* end() const { return end_; }
    KindPoly kind() const { return kind_; }
    const Expression* value() const { return value_; }
    const Expression* tangent() const { return tangent_; }

private:
    NimPoint(KindPoly k, Expression* abscissa, Expression* value, Expression* tangent, bool);

    // The expressions in the order the traversals visit them.
    std::vector<Expression*> visited() const;

    int generated_ = 0;
    Expression* abscissa_ = nullptr;
    bool relative_ = true;
    Expression* type_ = nullptr;
    Expression* start_ = nullptr;
    Expression* end_ = nullptr;
    KindPoly kind_ = KIND_POLY_LINEAR;
    Expression* value_ = nullptr;
    Expression* tangent_ = nullptr;
};

class NimList {
public:
    // Takes ownership of the expressions and breakpoints; `initial` may be null.
    NimList(Expression* start, Expression* initial, std::list<NimPoint*> points);
    NimList(const NimList&) = delete;
    NimList& operator=(const NimList&) = delete;
    ~NimList();

    NimList* clone() const;

    // The expressions present, in the order the walks of the literal visit them.
    void for_each_expression(const Expression::ChildVisitor& f);
    void for_each_expression(const Expression::ConstChildVisitor& f) const;

    long compare_with(const NimList& other) const;

    Expression* start() const { return start_; }
    Expression* initial() const { return initial_; }
    bool has_initial_values() const { return initial_ != nullptr; }
    const std::list<NimPoint*>& points() const { return points_; }

private:
    Expression* start_;
    Expression* initial_;
    std::list<NimPoint*> points_;
};
