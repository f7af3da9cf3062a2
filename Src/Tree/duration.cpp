/*
 * Holds a delay either as a plain number or as an expression evaluated on demand, and prints beat
 * values as fractions. The constructor tries to fold a constant expression into the number; after
 * that, nearly every method first asks whether an expression is left and otherwise answers from
 * the number. Copies clone the expression, so each duration releases its own. Comparisons go
 * through one helper that answers false when the order is unknown. The fraction printer stands
 * apart and works on bare doubles.
 */
#include "Tree/duration.h"

#include "Base/Error.h"
#include "Exp/Values/Values.h"

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <tuple>

CorvDuration::CorvDuration(Expression* e, duration_type t) : expression(e), unit(t) {
    if (!e) return;
    auto [status, v] = e->eval_in_score();
    // Not constant yet: the expression stays and eval() computes it at each call.
    if (status != VARIABILITY_CONSTANT) return;
    if (v.is_numeric()) {
        double x = v->get_double();
        // A delay of inf or NaN would be scheduled never or at a meaningless date: the
        // score is refused where the delay is written.
        if (!std::isfinite(x)) {
            CORVALA_ERROR("Bad duration (%s): '%s'", std::isnan(x) ? "NaN" : "infinite",
                          e->ARoot::show().c_str());
            x = 0.0;
        }
        // The value is read and the report printed before e is released, and the member is nulled
        // so that the destructor does not release it again. A refused infinity or NaN also ends up
        // here, as the number 0.
        number = x;
        expression = nullptr;
        ARoot::release(nullptr, e);
    } else if (v.auto_tag() != TabName::tag) {
        CORVALA_ERROR("Constant duration is not a number nor a tab: '%s' evaluates to '%s'",
                      e->ARoot::show().c_str(), v->ARoot::show().c_str());
    }
}

CorvDuration::CorvDuration(const CorvDuration* d) {
    // The member initializers have already set a null expression, zero and beats, so the
    // assignment finds nothing old to release, and a null d leaves zero beats.
    if (d) *this = *d;
}

CorvDuration::CorvDuration(const CorvDuration& d)
    : expression(d.expression ? d.expression->clone() : nullptr), unit(d.unit), number(d.number) {}

CorvDuration& CorvDuration::operator=(const CorvDuration& d) {
    if (this == &d) return *this;
    // Cloned before the old expression is released: d's expression could be part of the one held
    // here, and a clone that throws leaves this duration unchanged.
    Expression* e = d.expression ? d.expression->clone() : nullptr;
    ARoot::release(nullptr, expression);
    expression = e;
    unit = d.unit;
    number = d.number;
    return *this;
}

CorvDuration::~CorvDuration() {
    ARoot::release(nullptr, expression);
}

// The unit plays no part in the result: 2 s and 2 beats both give 2, so callers must look at the
// unit themselves.
double CorvDuration::eval() const {
    if (!expression) return number;
    Value v = expression->eval();
    if (v.is_numeric()) {
        double x = v->get_double();
        if (std::isnan(x)) {
            CORVALA_ERROR("Bad duration (NaN)");
            return 0.0;
        }
        if (std::isinf(x)) {
            CORVALA_ERROR("Bad duration (infinite)");
            return 0.0;
        }
        return x;
    }
    CORVALA_ERROR("Bad duration (not numeric, get %s)", v->ARoot::show().c_str());
    return 0.0;
}

// Unlike eval(), this neither checks nor converts the value, so a tab comes back as a tab.
Value CorvDuration::extended_eval() const {
    if (expression) return expression->eval();
    return FloatValue(number);
}

std::pair<variability_t, Value> CorvDuration::eval_in_score() const {
    if (expression) return expression->eval_in_score();
    return {VARIABILITY_CONSTANT, FloatValue(number)};
}

bool CorvDuration::is_statically_less_than_epsilon() const {
    if (!expression) return number <= 1e-4;
    // The test on is_value() comes first, so other expressions answer false without being
    // evaluated. Negative values count as below the threshold.
    return expression->is_value() && eval() <= 1e-4;
}

bool CorvDuration::is_constant() const {
    return !expression || expression->variability() == VARIABILITY_SCORE;
}

bool CorvDuration::check_variable_environment() const {
    return !expression || expression->check_variable_environment();
}

// The unit is not carried by the result, so a caller that needs it must keep it separately.
Expression* CorvDuration::as_expression() const {
    if (expression) return expression->clone();
    return new FloatValue(number);
}

namespace {

// The two numbers to compare, or nothing when the order cannot be known statically.
template <class Op>
bool compare_durations(const CorvDuration& a, const CorvDuration& b, Op op) {
    // Both sides are checked before either is evaluated. Since an unknown order gives false for
    // every operator, none is the negation of another: for 2 s and 2 beats, == and != are both
    // false. Zero is the exception to the unit rule: 0 s equals 0 beats.
    if (!a.is_constant() || !b.is_constant()) return false;
    double x = a.eval(), y = b.eval();
    if (a.unit != b.unit && !(x == 0.0 && y == 0.0)) return false;
    return op(x, y);
}

} // namespace

bool CorvDuration::comparable(const CorvDuration& d) const {
    // The operation accepts any two numbers, so the answer comes from the helper's guards alone.
    return compare_durations(*this, d, [](double, double) { return true; });
}
bool CorvDuration::operator<(const CorvDuration& d) const {
    return compare_durations(*this, d, std::less<double>());
}
bool CorvDuration::operator<=(const CorvDuration& d) const {
    return compare_durations(*this, d, std::less_equal<double>());
}
bool CorvDuration::operator>(const CorvDuration& d) const {
    return compare_durations(*this, d, std::greater<double>());
}
bool CorvDuration::operator>=(const CorvDuration& d) const {
    return compare_durations(*this, d, std::greater_equal<double>());
}
bool CorvDuration::operator==(const CorvDuration& d) const {
    return compare_durations(*this, d, std::equal_to<double>());
}
bool CorvDuration::operator!=(const CorvDuration& d) const {
    return compare_durations(*this, d, std::not_equal_to<double>());
}

std::string print_to_string(const CorvDuration& d) {
    std::ostringstream os;
    d.show(os);
    return os.str();
}

std::ostream& CorvDuration::show(std::ostream& os) const {
    if (!expression)
        os << number;
    else if (expression->auto_delimited())
        os << *expression;
    else
        os << "(" << *expression << ")";
    // Only seconds are marked: half a second prints as "0.5 s", half a beat as "0.5".
    if (unit == ABSOLUTE) os << " s";
    return os;
}

void CorvDuration::set_ambiant_action(const Action* a) {
    if (expression) expression->set_ambiant_action(a);
}

void CorvDuration::set_env(Environment* env, const std::list<std::string>& locals,
                           int level) const {
    if (expression) expression->set_env(env, locals, level);
}

void CorvDuration::compute_and_propage(const std::bitset<32>& tracks, Score* score) const {
    if (expression) expression->compute_and_propage(tracks, score);
}

void CorvDuration::adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                                    const std::vector<std::string>& names) const {
    if (expression) expression->adjust_parameter(f, params, names);
}

void CorvDuration::get_variables(std::set<const Var*, VarPtrLess>& vars) const {
    if (expression) expression->get_variables(vars);
}

std::ostream& operator<<(std::ostream& os, const CorvDuration& d) {
    return d.show(os);
}

std::ostream& operator<<(std::ostream& os, const CorvDuration* d) {
    if (!d) return os << "<Null ptr to duration>";
    return d->show(os);
}

namespace {

// floor, rounding and conversion kept inside the range of a 64-bit integer, so that a
// huge or non-finite beat value prints as a (meaningless) number instead of failing.
int64_t to_int64(double x) {
    constexpr double limit = 9.2e18;
    // NaN is tested first because it fails both comparisons below and would reach the cast, which
    // is undefined for it. The limit lies just under 2^63, about 9.223e18, so whatever reaches the
    // cast fits.
    if (std::isnan(x)) return 0;
    if (x >= limit) return std::numeric_limits<int64_t>::max();
    if (x <= -limit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(x);
}

} // namespace

// Writes x as n + f, expands 1/f as p/q, and returns n + q/p, that is (n*p + q)/p. For 2.75, n is
// 2 and 1/0.75 comes back as 4/3, giving (2*4 + 3)/4 = 11/4. As floor rounds down, f is never
// negative and the sign stays in the numerator: -0.5 is -1 + 1/2, hence -1/2.
std::pair<int64_t, int64_t> rational0(int depth, double x) {
    int64_t n = to_int64(std::floor(x));
    double f = x - std::floor(x);
    // Written as a negated test so that NaN, which an infinite x leaves in f, stops here too. It
    // also keeps the division below from zero and y from exceeding about 1000.
    if (!(f >= 0.001)) return {n, 1};
    double y = 1.0 / f;
    int64_t p, q;
    if (depth != 0) {
        std::tie(p, q) = rational0(depth - 1, y);
    } else {
        // The last level rounds instead of expanding further: at depth 0, 0.3 gives y = 3.33, p =
        // 3 and the result 1/3.
        p = to_int64(std::round(y));
        q = 1;
    }
    // A value too large for the fraction's terms keeps only its integral part.
    int64_t np, num;
    if (__builtin_mul_overflow(n, p, &np) || __builtin_add_overflow(np, q, &num)) return {n, 1};
    return {num, p};
}

std::pair<int64_t, int64_t> rational(double x) {
    return rational0(4, x);
}

void smart_print(std::ostream& os, double x) {
    // A remainder under 0.001 is dropped, so 0.0005 prints as 0.
    auto [num, den] = rational0(4, x);
    os << num;
    if (den != 1) os << "/" << den;
}
