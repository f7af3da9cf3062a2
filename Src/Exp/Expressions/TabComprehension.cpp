/*
 * Builds a tab by evaluating a body for the elements of a tab or the numbers of a range. The
 * constructors sort their arguments into an iteration set or a start, stop and step, then rename
 * the written variable to the internal one in the body and the filter. eval picks the source and,
 * for numbers, the integer or floating-point eval_numeric. The loops all go through iterate, which
 * binds the index variable, and a false answer from it ends the evaluation with Undef. The index
 * variable needs its environment before that, which set_env passes on.
 */
#include "Exp/Expressions/TabComprehension.h"

#include "Base/Error.h"
#include "Exp/Expressions/Assignment.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Values/TabLimits.h"
#include "Exp/Values/Values.h"
#include "Tree/ActionName.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace {

// Presence first (present on this side only: -1), then the structural order.
long compare_present(const Expression* a, const Expression* b) {
    if (!a && !b) return 0;
    if (a && !b) return 1;
    if (!a) return -1;
    return a->compare(*b);
}

} // namespace

TabComprehension::TabComprehension(corvala_core* core, const std::string* variable, Expression* e,
                                   Expression* body, Expression* step, Expression* filter,
                                   const yy::location& loc)
    : NonConstantExpression(loc), variable_(variable),
      index_var_(share_part(new Var(core, anonymous_name("_comprehension_index_a", true), loc))),
      body_(body), filter_(filter) {
    if (step) {
        // The range begins at a floating-point zero, so eval takes its floating-point path: a stop
        // of 3 and a step of 1 give 0.0, 1.0, 2.0.
        start_.reset(new FloatValue(0.0));
        stop_.reset(e);
        step_.reset(step);
    } else {
        iterset_.reset(e);
    }
    rename_variable();
}

TabComprehension::TabComprehension(corvala_core* core, const std::string* variable,
                                   Expression* start, Expression* e, Expression* step,
                                   Expression* body, Expression* filter, const yy::location& loc)
    : NonConstantExpression(loc), variable_(variable),
      index_var_(share_part(new Var(core, anonymous_name("_comprehension_index_b", true), loc))),
      body_(body), filter_(filter) {
    if (start || step) {
        // Either `start` or `step` may be null here: eval then begins at the integer 0, or steps
        // by 1 toward the stop.
        start_.reset(start);
        stop_.reset(e);
        step_.reset(step);
    } else {
        iterset_.reset(e);
    }
    rename_variable();
}

// The copy shares `index_var_` instead of cloning it, because the cloned body and filter already
// refer to that variable by its internal name. Evaluating either copy thus binds the same
// variable.
TabComprehension::TabComprehension(const TabComprehension& o)
    : NonConstantExpression(o), variable_(o.variable_), index_var_(o.index_var_),
      iterset_(clone_part(o.iterset_)), start_(clone_part(o.start_)), stop_(clone_part(o.stop_)),
      step_(clone_part(o.step_)), body_(clone_part(o.body_)), filter_(clone_part(o.filter_)) {}

// The iteration set and the bounds keep the written name, as they are evaluated before the index
// is bound: in [$i | $i in $i] the last $i is the outer variable.
void TabComprehension::rename_variable() {
    if (!variable_) return;
    if (body_) body_->change_var_name(*variable_, index_var_->name);
    if (filter_) filter_->change_var_name(*variable_, index_var_->name);
}

TabComprehension* TabComprehension::clone() const {
    return new TabComprehension(*this);
}

// ---------------------------------------------------------------------------------------
// Evaluation
// ---------------------------------------------------------------------------------------

Value TabComprehension::fail(const char* fmt, ...) const {
    char text[REPORT_BUFFER_SIZE];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    minimal_corvala_error_message(text);
    error_location("Tab comprehension", scloc());
    return Value();
}

Value TabComprehension::too_long(double start, double stop, double step) const {
    return fail("Tab Comprehension: range too long (%g .. %g, step %g): a tab holds at most %zu "
                "elements",
                start, stop, step, max_tab_size);
}

bool TabComprehension::iterate(data_tab_t& result, const TaggedValue& index) const {
    if (variable_) {
        index_var_->set_var(index);
        if (filter_ && !filter_->eval()->get_bool()) return true;
    }
    // The limit is tested after the filter and before the body, so a rejected iteration never
    // trips it, and the body is not evaluated for an element that could not be stored.
    if (result.size() >= max_tab_size) {
        fail("Tab Comprehension: the result would pass %zu elements", max_tab_size);
        return false;
    }
    result.push_back(body_ ? body_->eval() : Value());
    return true;
}

Value TabComprehension::eval() const {
    LastExpressionScope scope(this);
    if (iterset_) {
        Value v = iterset_->eval();
        if (const TabValue* tab = v->as<TabValue>()) {
            // The iterated tab is held for the loop; its size is read again before each
            // iteration, so elements the body appends are visited too.
            tab_t elements = tab->val;
            auto result = std::make_shared<data_tab_t>();
            if (!elements) return TabValue(std::move(result));
            result->reserve(std::min(elements->size(), max_tab_size));
            for (size_t i = 0; i < elements->size(); ++i) {
                // The element is copied into a local because the body may append to this same tab,
                // and growth can move the vector's storage.
                Value element = (*elements)[i];
                if (!iterate(*result, element)) return Value();
            }
            return TabValue(std::move(result));
        }
        if (v->is_int()) {
            long n = v->get_int();
            // An integer n runs from 0 toward n and leaves n out: 3 gives 0, 1, 2 and -3 gives 0,
            // -1, -2.
            return eval_numeric(0L, n, n >= 0 ? 1L : -1L);
        }
        if (v->is_double()) {
            double x = v->get_double();
            return eval_numeric(0.0, x, x < 0 ? -1.0 : 1.0);
        }
        return fail("Tab Comprehension: iterset is not a tab nor a numeric (got %s)",
                    v->kindname());
    }
    if (!stop_) {
        fail("Tab Comprehension: no iterset, no index boundary ???");
        CORVALA_INTERNAL_ERROR();
        return Value();
    }
    Value start = start_ ? start_->eval() : Value(IntValue(0));
    if (!start.is_numeric()) return fail("Tag Comprehension: start index must be numeric");
    Value stop = stop_->eval();
    if (!stop.is_numeric()) return fail("Tab Comprehension: stop index must be numeric");
    Value step;
    if (step_) {
        step = step_->eval();
        if (!step.is_numeric()) return fail("Tag Comprehension: step index must be numeric");
        double a = start->get_double(), b = stop->get_double(), c = step->get_double();
        if (c == 0 || (b > a && c < 0) || (a > b && c > 0))
            return fail("Tag Comprehension: step has not the right sign");
    }
    // A single floating-point bound or step makes the whole range floating-point; a missing start
    // counts as the integer 0.
    bool integers = start->is_int() && stop->is_int() && (!step_ || step->is_int());
    if (integers) {
        long a = start->get_int(), b = stop->get_int();
        return eval_numeric(a, b, step_ ? step->get_int() : (a <= b ? 1L : -1L));
    }
    double a = start->get_double(), b = stop->get_double();
    return eval_numeric(a, b, step_ ? step->get_double() : (b >= a ? 1.0 : -1.0));
}

Value TabComprehension::eval_numeric(long a, long b, long c) const {
    auto result = std::make_shared<data_tab_t>();
    if (a == b || c == 0) return TabValue(std::move(result));
    // Counted on 128 bits: the bounds may lie anywhere in the 64-bit range.
    __int128 span = static_cast<__int128>(b) - a;
    if ((span > 0) != (c > 0)) return TabValue(std::move(result));
    // The division rounds up. From 0 to 5 by 2, (5 + 2 - 1) / 2 = 3 values: 0, 2, 4. From 5 to 0
    // by -2, (-5 - 2 + 1) / -2 = 3 values: 5, 3, 1.
    __int128 count = (span + c + (c > 0 ? -1 : 1)) / c;
    if (count > static_cast<__int128>(max_tab_size))
        return too_long(static_cast<double>(a), static_cast<double>(b), static_cast<double>(c));
    result->reserve(static_cast<size_t>(count));
    // Each index is computed on 128 bits from `i`, so stepping near the end of the 64-bit range
    // cannot overflow; the values lie between the bounds and therefore fit a long.
    for (__int128 i = 0; i < count; ++i)
        if (!iterate(*result, IntValue(static_cast<long>(a + i * c)))) return Value();
    return TabValue(std::move(result));
}

Value TabComprehension::eval_numeric(double a, double b, double c) const {
    auto result = std::make_shared<data_tab_t>();
    // Bounds that do not compare make an empty range.
    if (std::isnan(a) || std::isnan(b) || a == b) return TabValue(std::move(result));
    double count = std::ceil((b - a) / c);
    // Written as a negated `<=`, the test also refuses a NaN count, which a plain `>` would let
    // through. An infinite bound gives an infinite count and is refused too.
    if (!(count <= static_cast<double>(max_tab_size))) return too_long(a, b, c);
    if (count > 0) result->reserve(static_cast<size_t>(count));
    // The values advance by repeated addition, as written; a step too small to move the
    // value any more ends in the same report as a range too long.
    for (double x = a; b > a ? x < b : x > b;) {
        if (!iterate(*result, FloatValue(x))) return Value();
        double next = x + c;
        if (next == x) return too_long(a, b, c);
        x = next;
    }
    return TabValue(std::move(result));
}

// ---------------------------------------------------------------------------------------
// Traversals
// ---------------------------------------------------------------------------------------

void TabComprehension::set_env(Environment* env, const std::list<std::string>& locals, int level) {
    Expression::set_env(env, locals, level);
    // The traversal of the children does not reach the index variable, yet iterate assigns it, so
    // it needs the same environment.
    index_var_->set_env(env, locals, level);
}

void TabComprehension::set_ambiant_action(const Action* a) {
    Expression::set_ambiant_action(a);
    index_var_->set_ambiant_action(a);
}

// ---------------------------------------------------------------------------------------
// Printing and order
// ---------------------------------------------------------------------------------------

std::ostream& TabComprehension::show(std::ostream& os, int) const {
    os << "[";
    // The body and the filter name the internal variable: they are printed with the
    // variable as written, so that the text reads back to the same comprehension.
    auto written = [this](const Owned<Expression>& e) {
        // The renaming works on a clone, since the body that is evaluated must keep the internal
        // name that iterate binds.
        Owned<Expression> copy = clone_part(e);
        if (variable_) copy->change_var_name(index_var_->name, *variable_);
        return copy;
    };
    if (body_) os << *written(body_);
    os << " | ";
    if (variable_) os << *variable_ << " in ";
    if (iterset_) {
        os << *iterset_;
    } else {
        os << "(";
        if (start_)
            os << *start_;
        else
            os << "0";
        os << " .. ";
        if (stop_) os << *stop_;
        if (step_) os << ", " << *step_;
        os << ")";
    }
    if (filter_) os << ", " << *written(filter_);
    return os << "]";
}

long TabComprehension::compare_with(const Expression* other) const {
    const auto* o = static_cast<const TabComprehension*>(other);
    // Presence is settled for these five before any content is compared; a body or filter found on
    // one side only is left to compare_present.
    const void* mine[] = {variable_, iterset_.get(), start_.get(), stop_.get(), step_.get()};
    const void* theirs[] = {o->variable_, o->iterset_.get(), o->start_.get(), o->stop_.get(),
                            o->step_.get()};
    for (int i = 0; i < 5; ++i) {
        if (mine[i] && !theirs[i]) return -1;
        if (!mine[i] && theirs[i]) return 1;
    }
    if (variable_ && o->variable_) {
        if (int d = variable_->compare(*o->variable_)) return d;
    }
    // The first slot that differs decides, the body foremost and the filter last.
    const Owned<Expression> TabComprehension::*slots[] = {
        &TabComprehension::body_, &TabComprehension::iterset_, &TabComprehension::start_,
        &TabComprehension::stop_, &TabComprehension::step_,    &TabComprehension::filter_};
    for (auto slot : slots)
        if (long d = compare_present((this->*slot).get(), (o->*slot).get())) return d;
    return 0;
}
