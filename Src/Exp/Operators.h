// The operator enumerations of the score language: the two operators of
// one operand and the thirteen of two operands, in the order and with the printed forms
// and precedences. The value model declares `execute` on them;
// the operator nodes and the operations themselves belong to the operators issue.
#pragma once

// Operators of one operand.
enum e_monop : int {
    UNOP_NOT = 0,   // "!"
    UNOP_MINUS = 1, // "-"
};

// Operators of two operands: arithmetic (0 to 4), relational (5 to 10), logical (11, 12).
enum e_binop : int {
    BINOP_PLUS = 0,  // "+"   precedence 21
    BINOP_MINUS = 1, // "-"   precedence 20
    BINOP_MULT = 2,  // "*"   precedence 24
    BINOP_DIV = 3,   // "/"   precedence 23
    BINOP_MOD = 4,   // "%"   precedence 22
    BINOP_LT = 5,    // "<"   precedence 13
    BINOP_LE = 6,    // "<="  precedence 14
    BINOP_EQ = 7,    // "=="  precedence 11
    BINOP_NE = 8,    // "!="  precedence 12
    BINOP_GT = 9,    // ">"   precedence 15
    BINOP_GE = 10,   // ">="  precedence 16
    BINOP_AND = 11,  // "&&"  precedence 2
    BINOP_OR = 12,   // "||"  precedence 1
};

// The tables. Out of range: an internal-error report and
// "<Unknown Monop Operator>", "<Unknown Binop Operator>", or the precedence -1.
const char* monop_to_string(e_monop op);
const char* binop_to_string(e_binop op);
int binop_precedence(e_binop op);
