/*
 * Builds, copies, walks, orders and prints the syntax tree of a map literal. `NimList` keeps the
 * start, the optional initial values and the breakpoints, and passes most work on to each
 * `NimPoint`. A point has one of two shapes, told by `generated_`: an ordinary one uses `type_`,
 * `start_` and `end_`, a generated one uses `kind_`, `value_` and `tangent_`. The other shape's
 * expressions stay null, so operations must branch on that flag before using them. Both classes
 * own their expressions, which is why copies clone them.
 */
#include "Exp/Maps/NimList.h"

#include "Base/ARoot.h"
#include "Exp/Values/Values.h"

#include <memory>
#include <utility>

namespace {

// Present against absent gives 1, absent against present -1; both present by class
// identity, then by their own order.
long compare_optional(const Expression* a, const Expression* b) {
    if (!a || !b) return a ? 1 : (b ? -1 : 0);
    return a->compare(*b);
}

} // namespace

NimPoint::NimPoint(Expression* abscissa, bool relative, Expression* start, Expression* end,
                   Expression* type)
    : generated_(0), abscissa_(abscissa), relative_(relative), type_(type), start_(start),
      end_(end) {}

// The other generated forms all end here, so the shape flag and the relative abscissa are set in
// one place. The unnamed bool carries no information: it only separates this signature from the
// public one that also takes a kind and three expressions.
NimPoint::NimPoint(KindPoly k, Expression* abscissa, Expression* value, Expression* tangent, bool)
    : generated_(1), abscissa_(abscissa), relative_(true), kind_(k), value_(value),
      tangent_(tangent) {}

namespace {

Expression* constant(double x) {
    return new FloatValue(x);
}

} // namespace

// The integer is the value, not the duration: n = 3 without `d` makes a step of 3 over 1.
NimPoint::NimPoint(KindPoly k, long n, Expression* d)
    : NimPoint(k, d ? d : constant(1.0), constant(static_cast<double>(n)), nullptr, true) {}

// The value comes before the duration here, the reverse of the private constructor's order.
NimPoint::NimPoint(KindPoly k, Expression* v, Expression* d) : NimPoint(k, d, v, nullptr, true) {}

// The public order is slope, duration, value; the call reorders them to duration, value, slope.
NimPoint::NimPoint(KindPoly k, Expression* t, Expression* d, Expression* v)
    : NimPoint(k, d, v ? v : constant(k == KIND_POLY_LINEAR ? 1.0 : -1.0), t, true) {}

NimPoint::NimPoint(KindPoly k, Expression* t, Expression* d, long n)
    : NimPoint(k, d, constant(static_cast<double>(n)), t, true) {}

NimPoint::NimPoint(KindPoly k, Expression* t, long n, Expression* v)
    : NimPoint(k, constant(static_cast<double>(n)), v, t, true) {}

NimPoint::NimPoint(KindPoly k, Expression* t, long m, long n)
    : NimPoint(k, constant(static_cast<double>(m)), constant(static_cast<double>(n)), t, true) {}

// Cloning gives the copy its own expressions, so either point can be changed or destroyed without
// touching the other.
NimPoint::NimPoint(const NimPoint& other)
    : generated_(other.generated_), abscissa_(clone_part(other.abscissa_)),
      relative_(other.relative_), type_(clone_part(other.type_)), start_(clone_part(other.start_)),
      end_(clone_part(other.end_)), kind_(other.kind_), value_(clone_part(other.value_)),
      tangent_(clone_part(other.tangent_)) {}

// Both walks go through this list, so the mutable and the const one visit the same expressions in
// the same order. Absent parts are left out, and a visitor is not called for them.
std::vector<Expression*> NimPoint::visited() const {
    std::vector<Expression*> v;
    auto add = [&v](Expression* e) {
        if (e) v.push_back(e);
    };
    add(abscissa_.get());
    if (generated_) {
        add(value_.get());
        add(tangent_.get());
    } else {
        add(start_.get());
        add(type_.get());
        add(end_.get());
    }
    return v;
}

void NimPoint::for_each_expression(const Expression::ChildVisitor& f) {
    for (Expression* e : visited())
        f(e);
}

void NimPoint::for_each_expression(const Expression::ConstChildVisitor& f) const {
    for (const Expression* e : visited())
        f(e);
}

// The first difference decides: shape, abscissa, kind of abscissa, then the expressions of the
// shape. Ordinary points order before generated ones, and with equal abscissae an absolute date
// orders before a duration.
long NimPoint::compare_with(const NimPoint& other) const {
    if (generated_ != other.generated_) return generated_ - other.generated_;
    if (!other.abscissa_) return 1;
    if (long c = compare_optional(abscissa_.get(), other.abscissa_.get())) return c;
    if (relative_ != other.relative_) return relative_ ? 1 : -1;
    if (generated_) {
        if (!other.value_) return 1;
        if (long c = compare_optional(value_.get(), other.value_.get())) return c;
        // A step without end slope orders after one with it.
        if (!tangent_ || !other.tangent_) return tangent_ ? -1 : (other.tangent_ ? 1 : 0);
        return compare_optional(tangent_.get(), other.tangent_.get());
    }
    if (long c = compare_optional(type_.get(), other.type_.get())) return c;
    if (long c = compare_optional(start_.get(), other.start_.get())) return c;
    if (!other.end_) return 1;
    return compare_optional(end_.get(), other.end_.get());
}

void NimPoint::show(std::ostream& os, bool has_initial_values) const {
    auto abscissa = [&] {
        if (!relative_) os << "@";
        os << static_cast<const ARoot*>(abscissa_.get());
    };
    os << ",  ";
    // A linear step prints as +(duration, value), a cubic one as *(slope, duration, value).
    // Defaults filled in by the constructors print like written values, so a step of 3 given
    // without duration shows its duration of 1.
    if (generated_ && kind_ == KIND_POLY_LINEAR) {
        os << "+(";
        abscissa();
        os << ", " << static_cast<const ARoot*>(value_.get()) << ")";
    } else if (generated_) {
        os << "*(" << static_cast<const ARoot*>(tangent_.get()) << ", ";
        abscissa();
        os << ", " << static_cast<const ARoot*>(value_.get()) << ")";
    } else {
        // With initial values the point has no start expression, since it begins where the one
        // before ended.
        if (!has_initial_values) os << static_cast<const ARoot*>(start_.get()) << " ";
        abscissa();
        os << " " << static_cast<const ARoot*>(end_.get()) << " "
           << static_cast<const ARoot*>(type_.get());
    }
}

NimList::NimList(Expression* start, Expression* initial, std::list<NimPoint*> points)
    : start_(start), initial_(initial) {
    // Each pointer is cleared as its `unique_ptr` takes over. `points` is a by-value parameter, so
    // a list the caller kept still holds the old pointers and must not delete them.
    for (NimPoint*& p : points)
        points_.emplace_back(std::exchange(p, nullptr));
}

NimList::NimList(const NimList& other)
    : start_(clone_part(other.start_)), initial_(clone_part(other.initial_)) {
    for (const auto& p : other.points_)
        points_.push_back(std::make_unique<NimPoint>(*p));
}

NimList* NimList::clone() const {
    return new NimList(*this);
}

void NimList::for_each_expression(const Expression::ChildVisitor& f) {
    f(start_.get());
    f(initial_.get());
    for (const auto& p : points_)
        p->for_each_expression(f);
}

void NimList::for_each_expression(const Expression::ConstChildVisitor& f) const {
    f(start_.get());
    f(initial_.get());
    // A const `unique_ptr` still gives access to a mutable point; `as_const` is what selects the
    // const walk.
    for (const auto& p : points_)
        std::as_const(*p).for_each_expression(f);
}

long NimList::compare_with(const NimList& other) const {
    if (!other.start_) return 1;
    if (long c = compare_optional(start_.get(), other.start_.get())) return c;
    if (long c = compare_optional(initial_.get(), other.initial_.get())) return c;
    // The number of points decides before their contents: 2 against 5 gives -3. Past this test the
    // lengths are equal, so the loop need only check one iterator.
    if (points_.size() != other.points_.size())
        return static_cast<long>(points_.size()) - static_cast<long>(other.points_.size());
    for (auto i = points_.begin(), j = other.points_.begin(); i != points_.end(); ++i, ++j)
        if (long c = (*i)->compare_with(**j)) return c;
    return 0;
}
