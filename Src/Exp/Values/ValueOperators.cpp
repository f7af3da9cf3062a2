// Operators on values for every kind but Tab and Map, whose element-wise operators belong
// to the collections library (Function_tab.cpp, Function_map.cpp).
#include "Exp/Values/ValueOperators.h"

#include "Base/Error.h"

#include <cmath>

namespace {

// The NaN of a failed floating operation.
double failed_double() {
    // A quiet NaN: the argument only selects payload bits.
    return std::nan("666");
}

Value truth_negation(const TaggedValue& v) {
    return BoolValue(!v.get_bool());
}

// "!" for the kinds whose "-" is refused.
Value unary_on_non_number(e_monop op, const TaggedValue& v) {
    // There is no default: an operator outside these two leaves the switch and reaches the
    // internal error.
    switch (op) {
    case UNOP_NOT:
        return truth_negation(v);
    case UNOP_MINUS:
        CORVALA_ERROR("Error (unary op): '%s' called on %s", monop_to_string(op), v.kindname());
        return Value();
    }
    CORVALA_INTERNAL_ERROR();
    return Value();
}

// Int or Float on the left of an operand that is not a number.
Value number_with_other(const TaggedValue& left, e_binop op, const TaggedValue& right) {
    // Map and Tab come before the test on "+", so every operator is passed on to the elements: 3 +
    // TAB[1, 2] is TAB[4, 5]. The payload may be null, which counts as empty.
    if (const MapValue* m = right.as<MapValue>()) return execute_map(left, op, m->val);
    if (const TabValue* t = right.as<TabValue>()) return execute_tab(left, op, t->val);
    if (op == BINOP_PLUS && right.is<StringValue>()) return concat_value(left, right);
    binop_error(op, left, right);
    return Value();
}

// Symb, Fct, Proc, Exe, Nim and Paf on the left: only "+" with a text, which a symbol
// accepts from anything defined.
Value named_with_other(const TaggedValue& left, e_binop op, const TaggedValue& right) {
    if (op == BINOP_PLUS) {
        bool text = right.is<StringValue>() || right.is<SymbValue>();
        // With a Symb on the left, an Int on the right is concatenated; with a Fct on the left it
        // is not, and falls through to the report below.
        if (text || (left.is<SymbValue>() && !right.is<UndefValue>()))
            return concat_value(left, right);
    }
    CORVALA_ERROR("Error (binary op): '%s %s %s'", left.kindname(), binop_to_string(op),
                  right.kindname());
    return Value();
}

// `known` separates a relation that is false from an operator that is no relation, for which the
// result means nothing. Callers must test it before they use the answer.
template <class T>
bool relation(e_binop op, T a, T b, bool& known) {
    known = true;
    switch (op) {
    case BINOP_LT:
        return a < b;
    case BINOP_LE:
        return a <= b;
    case BINOP_EQ:
        return a == b;
    case BINOP_NE:
        return a != b;
    case BINOP_GT:
        return a > b;
    case BINOP_GE:
        return a >= b;
    default:
        known = false;
        return false;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------
// Arithmetic
// ---------------------------------------------------------------------------------------

long execute_iop(e_binop op, long a, long b) {
    long r = 0;
    switch (op) {
    case BINOP_PLUS:
        __builtin_add_overflow(a, b, &r); // r is the sum modulo 2^64
        return r;
    case BINOP_MINUS:
        __builtin_sub_overflow(a, b, &r);
        return r;
    case BINOP_MULT:
        // The overflow flag is ignored because `r` holds the wrapped product either way: 2^62 * 4
        // gives 0.
        __builtin_mul_overflow(a, b, &r);
        return r;
    case BINOP_DIV:
        // Tested before dividing, as an integer division by zero is undefined behaviour.
        // `IntValue::execute` does not come here: it sends "/" to `execute_dop`. This quotient is
        // truncated toward zero, so -7 / 2 is -3.
        if (b == 0) {
            CORVALA_ERROR("Division by zero");
            return 0;
        }
        // The smallest integer has no positive counterpart, so `a / b` would overflow. Negating as
        // unsigned wraps instead: 0 - 2^63 is 2^63 modulo 2^64, which reads back as -2^63.
        if (b == -1) return static_cast<long>(0UL - static_cast<unsigned long>(a));
        return a / b;
    case BINOP_MOD:
        if (b == 0) {
            CORVALA_ERROR("Division by zero in modulo");
            return 0;
        }
        // The remainder by -1 is 0 for every integer, but computing it for the smallest one is
        // undefined behaviour in C++.
        if (b == -1) return 0;
        // The remainder takes the sign of `a`: -7 % 3 is -1.
        return a % b;
    default:
        CORVALA_INTERNAL_ERROR();
        return 0;
    }
}

double execute_dop(e_binop op, double a, double b) {
    switch (op) {
    case BINOP_PLUS:
        return a + b;
    case BINOP_MINUS:
        return a - b;
    case BINOP_MULT:
        return a * b;
    case BINOP_DIV:
        // Also true for -0.0. The IEEE result of 1.0 / 0.0 would be an infinity; here it is a
        // report and a NaN.
        if (b == 0.0) {
            CORVALA_ERROR("Division by zero");
            return failed_double();
        }
        return a / b;
    case BINOP_MOD:
        // Like the integer remainder, the result takes the sign of `a`: -7.5 % 2.0 is -1.5.
        return std::fmod(a, b);
    default:
        CORVALA_INTERNAL_ERROR();
        return failed_double();
    }
}

bool execute_bop(e_binop op, bool a, bool b) {
    switch (op) {
    case BINOP_PLUS:
        return a || b;
    case BINOP_MULT:
        return a && b;
    default:
        // "-", "/" and "%" end here. `BoolValue::execute` turns this false into the Int 0, so the
        // failed operation yields a number and not Undef.
        CORVALA_ERROR("Bad operation between booleans '%s'", binop_to_string(op));
        return false;
    }
}

Value concat_value(const TaggedValue& a, const TaggedValue& b) {
    return string_value(a.get_string() + b.get_string());
}

void binop_error(e_binop op, const TaggedValue& left, const TaggedValue& right) {
    CORVALA_ERROR("Bad type in binop '%s': %s and %s", binop_to_string(op), left.kindname(),
                  right.kindname());
    // The error above names only the kinds; these two warnings add the operands' text, so a report
    // has three parts.
    CORVALA_WARNING("    argument 1: %s", left.get_string().c_str());
    CORVALA_WARNING("    argument 2: %s", right.get_string().c_str());
}

// ---------------------------------------------------------------------------------------
// Comparisons
// ---------------------------------------------------------------------------------------

Value execute_rel_numeric(e_binop op, const TaggedValue& l, const TaggedValue& r) {
    bool known = false;
    bool b = false;
    // One Float is enough to compare as doubles, which rounds large Ints: 2^53 + 1 is equal to the
    // Float 2^53. Two Ints take the other branch and stay exact.
    if (l.is_double() || r.is_double()) {
        b = relation(op, l.get_double(), r.get_double(), known);
        if (!known) {
            CORVALA_INTERNAL_ERROR();
            CORVALA_ERROR("<undefined relop(num, num)>");
            return Value();
        }
    } else {
        b = relation(op, l.get_int(), r.get_int(), known);
        if (!known) {
            CORVALA_INTERNAL_ERROR();
            CORVALA_ERROR("<undefined relop(int, int)>");
            return Value();
        }
    }
    return BoolValue(b);
}

Value execute_rel(e_binop op, const TaggedValue& l, const TaggedValue& r) {
    // Numbers must leave before `value_compare`, which holds a NaN equal to any number. `relation`
    // on doubles makes every relation with a NaN false except "!=".
    if (l.is_numeric() && r.is_numeric()) return execute_rel_numeric(op, l, r);
    // Positive when r comes after l in the order of values.
    const long c = value_compare(r, l);
    bool known = false;
    // 0 stands for `l` and `c` for `r`, which turns the three-way result into any of the six
    // relations. For "a" < "b", `c` is 1 and 0 < 1 is true.
    bool b = relation(op, 0L, c, known);
    if (!known) {
        CORVALA_INTERNAL_ERROR();
        CORVALA_ERROR("<undefined relop>");
        return Value();
    }
    return BoolValue(b);
}

// ---------------------------------------------------------------------------------------
// Operators of one operand
// ---------------------------------------------------------------------------------------

template <>
Value UndefValue::execute(e_monop op) const {
    switch (op) {
    case UNOP_NOT:
        return truth_negation(*this);
    case UNOP_MINUS:
        // Refused with a report, whereas "!" on Undef is answered from its truth value.
        CORVALA_ERROR("Bad operation %s on %s", monop_to_string(op), get_string().c_str());
        return Value();
    }
    CORVALA_INTERNAL_ERROR();
    return Value();
}

template <>
Value BoolValue::execute(e_monop op) const {
    // Both operators negate the truth value: -true is false, not the Int -1.
    if (op == UNOP_NOT || op == UNOP_MINUS) return truth_negation(*this);
    CORVALA_INTERNAL_ERROR();
    return Value();
}

template <>
Value IntValue::execute(e_monop op) const {
    switch (op) {
    case UNOP_NOT:
        return truth_negation(*this);
    case UNOP_MINUS: // the smallest integer is its own negation
        return IntValue(static_cast<long>(0UL - static_cast<unsigned long>(val)));
    }
    CORVALA_INTERNAL_ERROR();
    return Value();
}

template <>
Value FloatValue::execute(e_monop op) const {
    switch (op) {
    case UNOP_NOT:
        return truth_negation(*this);
    case UNOP_MINUS:
        return FloatValue(-val);
    }
    CORVALA_INTERNAL_ERROR();
    return Value();
}

// `execute` belongs to a class template, so each kind needs its own explicit specialization. The
// macro writes one per kind, all passing to the same helper.
#define CORVALA_NON_NUMBER_UNARY(K)                                                                \
    template <>                                                                                    \
    Value K::execute(e_monop op) const {                                                           \
        return unary_on_non_number(op, *this);                                                     \
    }
CORVALA_NON_NUMBER_UNARY(StringValue)
CORVALA_NON_NUMBER_UNARY(SymbValue)
CORVALA_NON_NUMBER_UNARY(FctValue)
CORVALA_NON_NUMBER_UNARY(ProcValue)
CORVALA_NON_NUMBER_UNARY(ExeValue)
CORVALA_NON_NUMBER_UNARY(NimValue)
CORVALA_NON_NUMBER_UNARY(PafValue)
#undef CORVALA_NON_NUMBER_UNARY

// ---------------------------------------------------------------------------------------
// Operators of two operands, by the kind of the left operand
// ---------------------------------------------------------------------------------------

template <>
Value UndefValue::execute(e_binop op, const TaggedValue& right) const {
    // Refuses every operator, even "+" with a String on the right, though a String on the left of
    // Undef does concatenate.
    binop_error(op, *this, right);
    return Value();
}

// "/" divides in doubles: 7 / 2 is 3.5.
template <>
Value IntValue::execute(e_binop op, const TaggedValue& right) const {
    // Int with Int stays an Int and wraps, except for "/", which goes on to the next line: 6 / 2
    // is the Float 3.0.
    if (right.is_int() && op != BINOP_DIV) return IntValue(execute_iop(op, val, right.get_int()));
    if (right.is_numeric())
        return FloatValue(execute_dop(op, static_cast<double>(val), right.get_double()));
    return number_with_other(*this, op, right);
}

template <>
Value FloatValue::execute(e_binop op, const TaggedValue& right) const {
    // An Int on the right is widened to a double, so the result is a Float for every operator: 7.5
    // % 2 is 1.5.
    if (right.is_numeric()) return FloatValue(execute_dop(op, val, right.get_double()));
    return number_with_other(*this, op, right);
}

// A Bool combines with a number only: as 0 or 1 with an Int (in truth values), as 0.0 or
// 1.0 with a Float.
template <>
Value BoolValue::execute(e_binop op, const TaggedValue& right) const {
    // The Int is reduced to its truth value and the result is 0 or 1: true + 5 is 1, not 6.
    if (right.is_int()) return IntValue(execute_bop(op, val, right.get_bool()) ? 1 : 0);
    // With a Float the arithmetic is ordinary: true + 2.5 is 3.5.
    if (right.is_double()) return FloatValue(execute_dop(op, val ? 1.0 : 0.0, right.get_double()));
    if (op == BINOP_PLUS && right.is<StringValue>()) return concat_value(*this, right);
    // Tabs and maps on the right end here too: unlike a number, a Bool is not applied to their
    // elements.
    binop_error(op, *this, right);
    return Value();
}

template <>
Value StringValue::execute(e_binop op, const TaggedValue& right) const {
    // Takes a right operand of any kind in its string form. A tab or a map is appended whole, not
    // element by element as with a number on the left.
    if (op == BINOP_PLUS) return concat_value(*this, right);
    binop_error(op, *this, right);
    return Value();
}

// These kinds share `named_with_other`, which accepts a Symb as text on the right.
// `number_with_other` accepts only a String, so an Int plus a Symb is reported while a Symb plus
// an Int is concatenated.
#define CORVALA_NAMED_BINARY(K)                                                                    \
    template <>                                                                                    \
    Value K::execute(e_binop op, const TaggedValue& right) const {                                 \
        return named_with_other(*this, op, right);                                                 \
    }
CORVALA_NAMED_BINARY(SymbValue)
CORVALA_NAMED_BINARY(FctValue)
CORVALA_NAMED_BINARY(ProcValue)
CORVALA_NAMED_BINARY(ExeValue)
CORVALA_NAMED_BINARY(NimValue)
CORVALA_NAMED_BINARY(PafValue)
#undef CORVALA_NAMED_BINARY
