/*
 * Evaluates, folds, compiles and prints an indexed access. The run-time path (eval through
 * eval_parts) and the folding path (eval_in_score) both walk the indices from left to right and
 * hand each one to index_step, which replaces the current value by the element found. They differ
 * in what a failed step does: an error at run time, a warning and a dynamic answer when folding.
 * Compilation first tries an in-place form for a slot of the object and otherwise writes nested
 * checked calls.
 */
#include "Exp/Expressions/TabAccess.h"

#include "Base/Error.h"
#include "Exp/Compilation/TypEnv.h"
#include "Exp/Expressions/Operators.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Values/ValueOperators.h"

#include <algorithm>
#include <memory>
#include <sstream>

namespace {

// The outcome of one index_step. An index outside a tab has no entry here, because the step counts
// as done with whatever tab_apply_index gives back.
enum class step_failure { none, not_numeric, negative, past_string_end, not_promotable };

// The result refers either to the payload of `v` or to `buffer`, so both must outlive its use. A
// null payload reads as an empty text, for which any index is past the end.
const std::string& text_of(const TaggedValue& v, std::string& buffer) {
    if (const StringValue* s = v.as<StringValue>()) {
        if (s->val) return *s->val;
        buffer.clear();
        return buffer;
    }
    buffer = v.get_string(); // a symbol's name
    return buffer;
}

// Applies one index to the current value. On failure the current value is left as it
// was, for the report; `n` is the integer index and `length` the length of a text.
step_failure index_step(Value& current, const TaggedValue& index, long& n, std::size_t& length) {
    if (!index.is_numeric()) return step_failure::not_numeric;
    n = index.get_int();
    if (const TabValue* t = current->as<TabValue>()) {
        // A negative index on a tab goes to tab_apply_index as well, since the sign is tested only
        // below. The element is built before `current` is assigned, as `t` points into the value
        // being replaced.
        Value element = tab_apply_index(t->val, index);
        current = std::move(element);
        return step_failure::none;
    }
    if (n < 0) return step_failure::negative;
    if (current->is<StringValue>() || current->is<SymbValue>()) {
        std::string buffer;
        const std::string& text = text_of(current.forget(), buffer);
        length = text.size();
        if (static_cast<std::size_t>(n) >= length) return step_failure::past_string_end;
        // With "abc" and n = 1 the result is "b"; n = 3 equals the length and was refused above.
        // `text` may refer into `current`, so the new string is complete before the assignment.
        Value one = string_value(text.substr(static_cast<std::size_t>(n), 1));
        current = std::move(one);
        return step_failure::none;
    }
    // An atomic value stays as it is, so $x[4, 7] walks through both indices and still gives $x.
    if (current->atomic()) return step_failure::none;
    return step_failure::not_promotable;
}

std::string list_of(const std::vector<long>& indices) {
    std::ostringstream os;
    for (std::size_t i = 0; i < indices.size(); ++i)
        os << (i ? ", " : "") << indices[i];
    return os.str();
}

} // namespace

TabAccess::TabAccess(Expression* head, std::vector<Expression*>* indices, const yy::location& loc)
    : NonConstantExpression(loc), head_(head) {
    std::unique_ptr<std::vector<Expression*>> owned(indices);
    if (owned) indices_ = OwnedExpressions(std::move(*owned));
}

TabAccess* TabAccess::clone() const {
    return new TabAccess(*this);
}

std::pair<Expression*, std::vector<Expression*>> TabAccess::take_parts() {
    return {head_.release(), indices_.release()};
}

Value TabAccess::eval() const {
    // The lambda captures nothing, which lets it convert to the plain function pointer PartEval;
    // `this` travels as the context instead.
    return eval_parts(
        [](const void* context, std::size_t k) {
            const auto* self = static_cast<const TabAccess*>(context);
            const Expression* e = k == 0 ? self->head_.get() : self->indices_[k - 1];
            return e ? e->eval() : Value();
        },
        this);
}

Value TabAccess::eval_parts(PartEval part, const void* context) const {
    LastExpressionScope record(this);
    if (!head_) {
        CORVALA_INTERNAL_ERROR();
        return Value();
    }
    Value current = part(context, 0);
    // The indices taken so far are only for a report: kept in place for the usual ranks.
    constexpr std::size_t kept_in_place = 8;
    long in_place[kept_in_place];
    std::vector<long> taken;
    const std::size_t rank = indices_.size();
    for (std::size_t i = 0; i < rank; ++i) {
        // Each index is evaluated only after the previous one was applied, so a failure leaves the
        // later indices unevaluated, along with their side effects.
        Value index = part(context, i + 1);
        long n = 0;
        std::size_t length = 0;
        const step_failure failure = index_step(current, index, n, length);
        if (failure == step_failure::none) {
            if (i < kept_in_place)
                in_place[i] = n;
            else {
                // On the ninth index (i = 8) the eight kept in place are copied to the vector,
                // which from then on holds every index taken; until then it stays empty and needs
                // no allocation.
                if (taken.empty()) taken.assign(in_place, in_place + kept_in_place);
                taken.push_back(n);
            }
            continue;
        }
        if (taken.empty()) taken.assign(in_place, in_place + std::min(i, kept_in_place));
        switch (failure) {
        case step_failure::not_numeric:
            CORVALA_ERROR("Bad tab access on tab-promotable value (%s): index is not numeric (%s)",
                          current->kindname(), index->kindname());
            break;
        case step_failure::negative:
            CORVALA_ERROR("Bad tab access to a tab-promotable value (%s): index is negative (%ldd)",
                          current->kindname(), n);
            break;
        case step_failure::past_string_end:
            CORVALA_ERROR(
                "Bad tab access on string: index is out of bound (%ld on a string of size %zu)", n,
                length);
            break;
        default:
            // The failing index joins the list, since index_step had read `n` before refusing the
            // value: $t[1, 0, 2] stopping at the last index shows 1, 0, 2.
            taken.push_back(n);
            CORVALA_ERROR("Bad tab access : element at indices [%s...] does not refer to a "
                          "tab-promotable value '%s'",
                          list_of(taken).c_str(), current->ARoot::show().c_str());
            break;
        }
        error_location(loc_);
        return Value();
    }
    return current;
}

std::pair<variability_t, Value> TabAccess::eval_in_score() const {
    if (!head_) return {VARIABILITY_DYNAMIC, Value()};
    auto [head_variability, current] = head_->eval_in_score();
    if (head_variability == VARIABILITY_DYNAMIC) return {head_variability, std::move(current)};
    // The result takes the lowest variability among the head and the indices, starting no higher
    // than VARIABILITY_CONSTANT.
    variability_t v =
        head_variability < VARIABILITY_CONSTANT ? head_variability : VARIABILITY_CONSTANT;
    for (const Expression* e : indices_) {
        if (!e) return {VARIABILITY_DYNAMIC, Value()};
        auto [index_variability, index] = e->eval_in_score();
        if (index_variability == VARIABILITY_DYNAMIC) return {index_variability, std::move(index)};
        if (index_variability < v) v = index_variability;
        long n = 0;
        std::size_t length = 0;
        switch (index_step(current, index, n, length)) {
        case step_failure::none:
            // `continue` goes on to the next index; each `break` below leaves only the switch and
            // reaches the shared exit that adds the location and answers dynamic.
            continue;
        case step_failure::not_numeric:
            CORVALA_WARNING("bad tab access in static expression: non numeric expression. Cannot "
                            "reduce statically");
            break;
        case step_failure::negative:
            CORVALA_WARNING("bad tab access in static expression: index is negative (a). Cannot "
                            "reduce statically");
            break;
        case step_failure::past_string_end:
            CORVALA_WARNING("bad tab access on static string: index is out of bound. Cannot reduce "
                            "statically.");
            break;
        case step_failure::not_promotable:
            CORVALA_WARNING("bad tab access in static expression: the element (a %s) is not "
                            "tab-promotable. Cannot reduce statically",
                            current->kindname());
            break;
        }
        post_location(loc_);
        return {VARIABILITY_DYNAMIC, Value()};
    }
    return {v, std::move(current)};
}

// A tab held by a slot of the object whose method is compiled is reached in place through
// the access table; its signature decides how. `handled` tells whether the text is written.
bool TabAccess::compil_slot_access(std::ostream& os, TypEnv& env, Tabulation t, int precedence,
                                   bool& handled) const {
    handled = false;
    const Var* v = dyn_cast<Var>(head_.get());
    // Returning true with `handled` false means no error and nothing written, so the caller falls
    // back to the plain form.
    if (!v || !v->slot || !env.exist(v->name)) return true;
    const ctype_t type = env[v->name];
    if (!type->is_tab()) {
        CORVALA_ERROR("compilation : Type error: %s is of type %s", v->name.c_str(),
                      type->kindname().c_str());
        error_location(loc_);
        return false;
    }
    if (static_cast<std::size_t>(type->dim()) != indices_.size()) return true;
    if (type->dim() > 1) {
        CORVALA_ERROR("compilation: access to tab with dim > 1 is not yet implemented");
        error_location(loc_);
        return false;
    }
    handled = true;
    os << "corvala_compiled_tab_access<" << type->leaf()->cname() << ">::ref(this_obj, " << v->index
       << ", ";
    const bool ok = indices_[0] && indices_[0]->compil(os, env, t, precedence);
    os << ")";
    return ok;
}

// The plain form: one checked access per index, corvala_tab_at(corvala_tab_at(t, i), j).
// An index outside the tab is reported at run time as the interpreter reports it, and the
// code goes on with a neutral element (see the prelude).
bool TabAccess::compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const {
    bool handled = false;
    const bool typed = compil_slot_access(os, env, t, precedence, handled);
    if (handled) return typed;
    // One opening per index, closed by the index list: for $t[i, j] both openings come first, then
    // the head, then `, i), j)`.
    for (std::size_t i = 0; i < indices_.size(); ++i)
        os << "corvala_tab_at(";
    bool ok = false;
    if (head_)
        ok = head_->compil(os, env, t, 0);
    else
        os << static_cast<const ARoot*>(nullptr);
    // The indices are compiled before `ok` is consulted, so their text is written even when the
    // head failed.
    if (!indices_.empty()) ok = ::compil(os, indices_, env, ", ", "), ", ")") && ok;
    return ok && typed;
}

// The head is printed as the head of a postfix form: ($a + $b)[1], (-$x)[1].
std::ostream& TabAccess::show(std::ostream& os, int precedence) const {
    // An access that is itself the head of another is enclosed, ($t[1])[2], which keeps it apart
    // from $t[1, 2].
    const bool enclose = precedence >= POSTFIX_HEAD_PRECEDENCE;
    if (enclose) os << "(";
    if (head_)
        head_->show(os, POSTFIX_HEAD_PRECEDENCE);
    else
        os << static_cast<const ARoot*>(nullptr);
    print(os, indices_, "[", ", ", "]");
    if (enclose) os << ")";
    return os;
}
