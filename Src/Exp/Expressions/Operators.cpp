/*
 * Supplies operator text and the numbers that decide where printing and C++ emission put
 * parentheses. Lookups for two-operand operators share one table, indexed by the operator's value,
 * with one reading for the score grammar and one for C++. The layout number is compared with the
 * contexts given to operands, so the last three functions must change together.
 */
#include "Exp/Expressions/Operators.h"

#include "Base/Error.h"

const char* monop_to_string(e_monop op) {
    switch (op) {
    case UNOP_NOT:
        return "!";
    case UNOP_MINUS:
        return "-";
    }
    CORVALA_INTERNAL_ERROR();
    return "<Unknown Monop Operator>";
}

namespace {

enum class assoc { left, none };

struct Reading {
    int level;
    assoc associativity;
};

struct BinopEntry {
    const char* text;
    int precedence;
    Reading score; // the score grammar
    Reading cxx;   // C++
};

// Rows follow the order of `e_binop`, because the enumerator's value is the index: a misplaced row
// would give one operator another's text and binding.
constexpr BinopEntry binops[] = {
    {"+", 21, {9, assoc::left}, {5, assoc::left}},  {"-", 20, {9, assoc::left}, {5, assoc::left}},
    {"*", 24, {11, assoc::left}, {6, assoc::left}}, {"/", 23, {12, assoc::none}, {6, assoc::left}},
    {"%", 22, {10, assoc::left}, {6, assoc::left}}, {"<", 13, {5, assoc::none}, {4, assoc::left}},
    {"<=", 14, {6, assoc::none}, {4, assoc::left}}, {"==", 11, {3, assoc::left}, {3, assoc::left}},
    {"!=", 12, {4, assoc::left}, {3, assoc::left}}, {">", 15, {7, assoc::none}, {4, assoc::left}},
    {">=", 16, {8, assoc::none}, {4, assoc::left}}, {"&&", 2, {2, assoc::left}, {2, assoc::left}},
    {"||", 1, {1, assoc::left}, {1, assoc::left}},
};
constexpr int nb_binops = sizeof binops / sizeof binops[0];

const BinopEntry* entry(e_binop op) {
    int i = static_cast<int>(op);
    return i >= 0 && i < nb_binops ? &binops[i] : nullptr;
}

// The syntax can change the result: in $a % ($b * $c), context 20 leaves "*" (22) bare in the
// score grammar, but 12 against 12 encloses it in C++.
const Reading* reading(e_binop op, op_syntax syntax) {
    const BinopEntry* e = entry(op);
    if (!e) return nullptr;
    return syntax == op_syntax::score ? &e->score : &e->cxx;
}

} // namespace

const char* binop_to_string(e_binop op) {
    if (const BinopEntry* e = entry(op)) return e->text;
    CORVALA_INTERNAL_ERROR();
    return "<Unknown Binop Operator>";
}

int binop_precedence(e_binop op) {
    if (const BinopEntry* e = entry(op)) return e->precedence;
    CORVALA_INTERNAL_ERROR();
    return -1;
}

// An unknown operator encloses itself everywhere but at the top level and encloses its
// operands: whatever it is, the text keeps its grouping.
int binop_layout_precedence(e_binop op, op_syntax syntax) {
    const Reading* r = reading(op, syntax);
    return r ? 2 * r->level : 1;
}

// For "-" at score level 9 the left context is 17 and the right 18, so a "+" operand, numbered 18,
// is bare on the left and enclosed on the right.
int binop_left_context(e_binop op, op_syntax syntax) {
    const Reading* r = reading(op, syntax);
    if (!r) return PREFIX_OPERAND_PRECEDENCE;
    return r->associativity == assoc::left ? 2 * r->level - 1 : 2 * r->level;
}

int binop_right_context(e_binop op, op_syntax syntax) {
    const Reading* r = reading(op, syntax);
    return r ? 2 * r->level : PREFIX_OPERAND_PRECEDENCE;
}
