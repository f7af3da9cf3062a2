/*
 * Gives operator enumerators their printed form and precedence; the two-operand ones index one
 * constant table by enumerator value, so its rows must stay in the order of e_binop.
 */
#include "Exp/Operators.h"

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
struct BinopEntry {
    const char* text;
    int precedence;
};
constexpr BinopEntry binops[] = {
    {"+", 21},  {"-", 20},  {"*", 24}, {"/", 23},  {"%", 22}, {"<", 13}, {"<=", 14},
    {"==", 11}, {"!=", 12}, {">", 15}, {">=", 16}, {"&&", 2}, {"||", 1},
};
constexpr int nb_binops = sizeof binops / sizeof binops[0];
} // namespace

const char* binop_to_string(e_binop op) {
    // The cast makes the range test meaningful for values outside the enumeration; BINOP_MOD, 4,
    // selects {"%", 22}.
    int i = static_cast<int>(op);
    if (i >= 0 && i < nb_binops) return binops[i].text;
    CORVALA_INTERNAL_ERROR();
    return "<Unknown Binop Operator>";
}

int binop_precedence(e_binop op) {
    int i = static_cast<int>(op);
    if (i >= 0 && i < nb_binops) return binops[i].precedence;
    CORVALA_INTERNAL_ERROR();
    return -1;
}
