// Operators on values: what each kind answers to the operators of the score language,
// and the arithmetic, comparison and concatenation beneath them. Every operation answers
// a new value, never changes its operands, and reports a failure on the reporting road
// and answers Undef (or the stated neutral value) so that evaluation goes on.
//
// Integer arithmetic never has undefined behaviour: "+", "-" and "*" wrap around modulo
// 2^64 (computed with the overflow built-ins, whose result is the wrapped one), the
// smallest integer divided by -1 is itself and its remainder by -1 is 0.
#pragma once

#include "Exp/Expressions/Operators.h"
#include "Exp/Values/Values.h"

// Arithmetic on two integers ("+", "-", "*", "/", "%").
long execute_iop(e_binop op, long a, long b);
// Two Ints meet in the loops and recursions of scores far more than anything else: the
// operators that combine them without the dispatch on kinds are "+", "-", "*", "%"
// (`execute_iop`) and the relations (`compare_ints`, false for any other operator).
inline bool int_arithmetic(e_binop op) {
    return is_arithmetic(op) && op != BINOP_DIV;
}
inline bool compare_ints(e_binop op, long a, long b, bool& answer) {
    switch (op) {
    case BINOP_LT:
        answer = a < b;
        return true;
    case BINOP_LE:
        answer = a <= b;
        return true;
    case BINOP_EQ:
        answer = a == b;
        return true;
    case BINOP_NE:
        answer = a != b;
        return true;
    case BINOP_GT:
        answer = a > b;
        return true;
    case BINOP_GE:
        answer = a >= b;
        return true;
    default:
        return false;
    }
}

// Arithmetic on two doubles ("+", "-", "*", "/", "%").
double execute_dop(e_binop op, double a, double b);
// "+" (or) and "*" (and) on two truth values.
bool execute_bop(e_binop op, bool a, bool b);

// A String of the string form of `a` followed by that of `b`.
Value concat_value(const TaggedValue& a, const TaggedValue& b);

// The report of an arithmetic operator applied to operands of unsuitable kinds.
void binop_error(e_binop op, const TaggedValue& left, const TaggedValue& right);

// The relational operators ("<", "<=", "==", "!=", ">", ">="): numerically between
// numbers, else by the order of values. A Bool, or Undef after an internal error for
// another operator.
Value execute_rel(e_binop op, const TaggedValue& l, const TaggedValue& r);
// Between two numbers: as doubles when either is a Float (a NaN makes every relation
// false but "!="), else as signed integers.
Value execute_rel_numeric(e_binop op, const TaggedValue& l, const TaggedValue& r);

// A number on the left of a tab: a new tab whose element i is `left` op element i, each
// computed by the number's own operator. A tab without payload counts as empty. Defined
// with the other operations on tabs (Function_tab.cpp).
Value execute_tab(const TaggedValue& left, e_binop op, const tab_t& right);

// A tab applied to one index: a copy of the element when 0 <= index < size; Undef
// without a report for an index that is not a number; otherwise the report "Tab index
// out of bound (index=%ld, size=%zu)", the last evaluated expression reported, and Undef.
// A Float index is truncated toward zero. Defined with the other operations on tabs too.
Value tab_apply_index(const tab_t& tab, const TaggedValue& index);

// A number on the left of a map: a new map with the same keys, each value `left` op the
// entry's value, computed by the number's own operator. A map without payload counts as
// empty. Defined with the other operations on maps (Function_map.cpp).
Value execute_map(const TaggedValue& left, e_binop op, const map_ptr_t& right);
