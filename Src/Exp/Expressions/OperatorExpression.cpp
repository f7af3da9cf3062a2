/*
 * Unary and binary operator nodes: their evaluation, folding in the score, printing and
 * translation to C++. Printing and translation share the write_ helpers, which place operators and
 * parentheses and call back to write each operand in the context it is given. Evaluation computes
 * the left operand first and leaves the right one unevaluated until the operator is known to need
 * it, because a logical operator may be settled by its left side alone. Folding follows the same
 * order and gives up as soon as an operand it needs is dynamic.
 */
#include "Exp/Expressions/OperatorExpression.h"

#include "Base/Error.h"
#include "Exp/Compilation/TypEnv.h"
#include "Exp/Values/ValueOperators.h"

#include <sstream>

namespace {

// A temporary stream with the formatting of `os` (exact or display floats included), so
// that an operand can be looked at before it is written.
std::ostringstream stream_like(const std::ostream& os) {
    std::ostringstream s;
    s.copyfmt(os);
    return s;
}

// The operand of a prefix operator. At the top of an expression and under a logical
// operator it is always enclosed, as -($x). Elsewhere it is enclosed when it is an infix
// expression, or when its text begins with a minus sign: "--" would read as another token.
template <class Write>
bool write_prefix_operand(std::ostream& os, int context, Write write) {
    // Inside these parentheses the operand starts afresh at context 0, so it adds none of its own
    // on account of what surrounds the operator.
    if (context <= PREFIX_ENCLOSES_OPERAND_UP_TO) {
        os << "(";
        bool ok = write(os, 0);
        os << ")";
        return ok;
    }
    // The operand goes to a temporary stream because its first character decides the form: an
    // operand written as -3 under a minus comes out as -(-3), while $x is copied unchanged.
    std::ostringstream text = stream_like(os);
    bool ok = write(text, PREFIX_OPERAND_PRECEDENCE);
    const std::string s = text.str();
    if (!s.empty() && s[0] == '-')
        os << "(" << s << ")";
    else
        os << s;
    return ok;
}

// A prefix expression encloses itself only as the head of a postfix form: -$t[1] reads
// as -($t[1]).
template <class Write>
bool write_prefix(std::ostream& os, e_monop op, int context, Write write) {
    const bool enclose = context >= POSTFIX_HEAD_PRECEDENCE;
    if (enclose) {
        os << "(";
        context = PREFIX_OPERAND_PRECEDENCE;
    }
    os << monop_to_string(op);
    bool ok = write_prefix_operand(os, context, write);
    if (enclose) os << ")";
    return ok;
}

template <class Write>
bool write_infix(std::ostream& os, e_binop op, op_syntax syntax, int context, Write write_lhs,
                 Write write_rhs) {
    // An equal precedence encloses too, so how a chain of like operators groups depends on the
    // separate contexts handed to the left and right operands below.
    const bool enclose = context >= binop_layout_precedence(op, syntax);
    if (enclose) os << "(";
    bool ok = write_lhs(os, binop_left_context(op, syntax));
    os << " " << binop_to_string(op) << " ";
    // The call stands before "&& ok" so that the right operand is written even when the left one
    // failed.
    ok = write_rhs(os, binop_right_context(op, syntax)) && ok;
    if (enclose) os << ")";
    return ok;
}

variability_t combined_variability(variability_t left, variability_t right) {
    // Callers have already turned away dynamic operands. Constant with score gives score in either
    // order, and two constants stay constant.
    return left == VARIABILITY_SCORE ? VARIABILITY_SCORE : right;
}

} // namespace

// ---------------------------------------------------------------------------------------
// UnaryExpression
// ---------------------------------------------------------------------------------------

UnaryExpression::UnaryExpression(const UnaryExpression& other)
    : NonConstantExpression(other.loc_), op_(other.op_), operand_(clone_part(other.operand_)) {}

UnaryExpression* UnaryExpression::clone() const {
    return new UnaryExpression(*this);
}

Value UnaryExpression::eval() const {
    LastExpressionScope record(this);
    if (!operand_) {
        CORVALA_INTERNAL_ERROR();
        return Value();
    }
    Value v = operand_->eval();
    return v->execute(op_);
}

// The result keeps the variability of its operand: a constant operand gives a constant, a score
// operand a score value.
std::pair<variability_t, Value> UnaryExpression::eval_in_score() const {
    if (!operand_) return {VARIABILITY_DYNAMIC, Value()};
    auto [c, v] = operand_->eval_in_score();
    if (c == VARIABILITY_DYNAMIC) return {c, std::move(v)};
    return {c, v->execute(op_)};
}

// A missing operand still writes a null placeholder, but makes the whole translation return false.
bool UnaryExpression::compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const {
    return write_prefix(os, op_, precedence, [&](std::ostream& out, int context) {
        if (!operand_) {
            out << static_cast<const ARoot*>(nullptr);
            return false;
        }
        return operand_->compil(out, env, t, context);
    });
}

std::ostream& UnaryExpression::show(std::ostream& os, int precedence) const {
    write_prefix(os, op_, precedence, [&](std::ostream& out, int context) {
        if (operand_)
            operand_->show(out, context);
        else
            out << static_cast<const ARoot*>(nullptr);
        return true;
    });
    return os;
}

// The cast relies on the caller passing another UnaryExpression. Operators are compared first,
// operands only when these are equal.
long UnaryExpression::compare_with(const Expression* other) const {
    const auto* o = static_cast<const UnaryExpression*>(other);
    if (long d = static_cast<long>(op_) - static_cast<long>(o->op_)) return d;
    return compare_children_with(*other);
}

// ---------------------------------------------------------------------------------------
// BinaryExpression
// ---------------------------------------------------------------------------------------

BinaryExpression::BinaryExpression(const BinaryExpression& other)
    : NonConstantExpression(noloc), op_(other.op_), lhs_(clone_part(other.lhs_)),
      rhs_(clone_part(other.rhs_)) {}

BinaryExpression* BinaryExpression::clone() const {
    return new BinaryExpression(*this);
}

// The right operand is evaluated only when l leaves the answer open, and at most once. The answer
// is a Bool, not the operand's own value: true OR r gives true without touching r, false OR r
// gives the truth of r.
Value execute_logical(e_binop op, bool l, const Expression* r) {
    switch (op) {
    case BINOP_OR:
        if (l) return BoolValue(true);
        break;
    case BINOP_AND:
        if (!l) return BoolValue(false);
        break;
    default:
        CORVALA_INTERNAL_ERROR();
        CORVALA_ERROR("<bad op in execute logical>");
        return Value();
    }
    if (!r) {
        CORVALA_INTERNAL_ERROR();
        return Value();
    }
    return BoolValue(r->eval()->get_bool());
}

// The left side comes as a value and the right as an expression, so that the logical case can skip
// evaluating it; the other two cases evaluate it exactly once.
Value BinaryExpression::combine(e_binop op, const TaggedValue& l, const Expression& r) {
    if (is_arithmetic(op)) return l.execute(op, r.eval());
    if (is_relational(op)) return execute_rel(op, l, r.eval());
    return execute_logical(op, l.get_bool(), &r);
}

Value BinaryExpression::eval() const {
    if (!lhs_ || !rhs_) {
        CORVALA_INTERNAL_ERROR();
        return Value();
    }
    Value l = lhs_->eval();
    // Logical operators leave here even for an Int on the left, since the next line evaluates the
    // right operand unconditionally.
    if (l.auto_tag() != IntName::tag || is_logical(op_)) return combine(op_, l, *rhs_);
    Value r = rhs_->eval();
    if (r.auto_tag() == IntName::tag) {
        // Each result is built straight in the answer, without the dispatch on kinds.
        const long a = l->as<IntValue>()->val;
        const long b = r->as<IntValue>()->val;
        if (int_arithmetic(op_)) return IntValue(execute_iop(op_, a, b));
        // t is meaningful only when compare_ints returns true; otherwise the operator falls
        // through to the general path.
        if (bool t; compare_ints(op_, a, b, t)) return BoolValue(t);
    }
    // The right operand is already evaluated here, so combine is not used: it would evaluate the
    // expression a second time, repeating any effect it has.
    if (is_arithmetic(op_)) return l->execute(op_, r);
    return execute_rel(op_, l, r);
}

std::pair<variability_t, Value> BinaryExpression::eval_in_score() const {
    if (!lhs_ || !rhs_) return {VARIABILITY_DYNAMIC, Value()};
    auto [cl, vl] = lhs_->eval_in_score();
    if (cl == VARIABILITY_DYNAMIC) return {cl, std::move(vl)};
    if (is_logical(op_)) {
        const bool b = vl->get_bool();
        // A deciding left side folds the expression whatever the right one is: false AND $x
        // becomes false, with the variability of the left operand, even if $x is dynamic.
        if ((op_ == BINOP_OR && b) || (op_ == BINOP_AND && !b)) return {cl, BoolValue(b)};
        auto [cr, vr] = rhs_->eval_in_score();
        if (cr == VARIABILITY_DYNAMIC) return {cr, std::move(vr)};
        return {combined_variability(cl, cr), BoolValue(vr->get_bool())};
    }
    auto [cr, vr] = rhs_->eval_in_score();
    if (cr == VARIABILITY_DYNAMIC) return {cr, std::move(vr)};
    // Logical operators have all returned above, so combine takes its arithmetic or relational
    // branch.
    return {combined_variability(cl, cr), combine(op_, vl, vr.forget())};
}

bool BinaryExpression::compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const {
    // Two Strings compare their texts, as in the interpreter, not their shared pointers.
    const auto is_string = [&env](const Expression* e) {
        return e && *expression_ctype(e, env, false) == *cType::string();
    };
    // One operand known to be a String is enough, and both sides are then wrapped in corvala_text.
    // Arithmetic and logical operators are left out.
    const bool texts =
        !is_arithmetic(op_) && !is_logical(op_) && (is_string(lhs_.get()) || is_string(rhs_.get()));
    auto operand = [&](const Expression* e) {
        return [&env, t, e, texts](std::ostream& out, int context) {
            if (!e) {
                out << static_cast<const ARoot*>(nullptr);
                return false;
            }
            if (!texts) return e->compil(out, env, t, context);
            out << "corvala_text(";
            // The parentheses of the call already delimit the operand, so it is written at context
            // 0.
            const bool ok = e->compil(out, env, t, 0);
            out << ")";
            return ok;
        };
    };
    // The C++ layout has its own precedences, so parentheses may fall differently here than in
    // show, which asks for the score layout.
    return write_infix(os, op_, op_syntax::cxx, precedence, operand(lhs_.get()),
                       operand(rhs_.get()));
}

std::ostream& BinaryExpression::show(std::ostream& os, int precedence) const {
    auto operand = [](const Expression* e) {
        return [e](std::ostream& out, int context) {
            if (e)
                e->show(out, context);
            else
                out << static_cast<const ARoot*>(nullptr);
            return true;
        };
    };
    write_infix(os, op_, op_syntax::score, precedence, operand(lhs_.get()), operand(rhs_.get()));
    return os;
}

// Only the operator and the children count; the source location does not, so the same expression
// written in two places can compare equal.
long BinaryExpression::compare_with(const Expression* other) const {
    const auto* o = static_cast<const BinaryExpression*>(other);
    if (long d = static_cast<long>(op_) - static_cast<long>(o->op_)) return d;
    return compare_children_with(*other);
}

// ---------------------------------------------------------------------------------------
// make_neg
// ---------------------------------------------------------------------------------------

Expression* make_neg(Expression* e) {
    // Takes e over. A numeric literal is folded at once, so 5 becomes the value -5 rather than a
    // node around 5; anything else, null included, becomes the operand of a new node.
    if (const TaggedValue* v = e ? e->is_value() : nullptr) {
        if (v->is_numeric()) {
            Value negated = v->execute(UNOP_MINUS);
            // The clone is what the caller receives, as negated is only a local handle.
            Expression* folded = negated->clone();
            // v was obtained from e, so e is released only after the last use of v.
            ARoot::release(nullptr, e);
            return folded;
        }
    }
    return new UnaryExpression(noloc, UNOP_MINUS, e);
}
