// STAND-IN: see duration.h.
#include "Tree/duration.h"

#include "Base/Error.h"
#include "Exp/Values.h"

#include <cmath>

namespace {

Expression* clone_of(const Expression* e) {
    return e ? e->clone() : nullptr;
}

} // namespace

CorvDuration::CorvDuration(Expression* e, duration_type t) : expression(e), unit(t) {
    if (!e) return;
    auto [variability, v] = e->eval_in_score();
    if (variability != VARIABILITY_CONSTANT) return;
    if (v.is_numeric()) {
        number = v->get_double();
        ARoot::release(nullptr, expression);
        expression = nullptr;
    } else if (!v->is<TabValue>()) {
        CORVALA_ERROR("Constant duration is not a number nor a tab: '%s' evaluates to '%s'",
                      e->ARoot::show().c_str(), v->ARoot::show().c_str());
    }
}

CorvDuration::CorvDuration(const CorvDuration* d) {
    if (d) *this = *d;
}

CorvDuration::CorvDuration(const CorvDuration& d)
    : expression(clone_of(d.expression)), unit(d.unit), number(d.number) {}

CorvDuration& CorvDuration::operator=(const CorvDuration& d) {
    if (this != &d) {
        Expression* copy = clone_of(d.expression);
        ARoot::release(nullptr, expression);
        expression = copy;
        unit = d.unit;
        number = d.number;
    }
    return *this;
}

CorvDuration::~CorvDuration() {
    ARoot::release(nullptr, expression);
}

double CorvDuration::eval() const {
    if (!expression) return number;
    Value v = expression->eval();
    if (v.is_numeric()) {
        double x = v->get_double();
        if (std::isnan(x)) {
            CORVALA_ERROR("Bad duration (NaN)");
            return 0.0;
        }
        return x;
    }
    CORVALA_ERROR("Bad duration (not numeric, get %s)", v->ARoot::show().c_str());
    return 0.0;
}

Value CorvDuration::extended_eval() const {
    if (expression) return expression->eval();
    return FloatValue(number);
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

std::ostream& CorvDuration::show(std::ostream& os) const {
    if (!expression)
        os << number;
    else if (expression->auto_delimited())
        os << *expression;
    else
        os << "(" << *expression << ")";
    if (unit == ABSOLUTE) os << " s";
    return os;
}

std::ostream& operator<<(std::ostream& os, const CorvDuration& d) {
    return d.show(os);
}

std::ostream& operator<<(std::ostream& os, const CorvDuration* d) {
    if (!d) return os << "<Null ptr to duration>";
    return d->show(os);
}
