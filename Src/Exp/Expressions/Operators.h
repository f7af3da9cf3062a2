// The operator enumerations of the score language: the two operators of one operand and
// the thirteen of two operands, with their printed forms and precedences, and the way
// each binds when its text is read back.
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

inline bool is_arithmetic(e_binop op) {
    return op >= BINOP_PLUS && op <= BINOP_MOD;
}
inline bool is_relational(e_binop op) {
    return op >= BINOP_LT && op <= BINOP_GE;
}
inline bool is_logical(e_binop op) {
    return op == BINOP_AND || op == BINOP_OR;
}

// The tables. Out of range: an internal-error report and
// "<Unknown Monop Operator>", "<Unknown Binop Operator>", or the precedence -1.
const char* monop_to_string(e_monop op);
const char* binop_to_string(e_binop op);
int binop_precedence(e_binop op);

// ---------------------------------------------------------------------------------------
// Layout of printed and emitted operators
// ---------------------------------------------------------------------------------------
//
// `binop_precedence` orders the operators but says nothing of how a reader groups them:
// the score grammar puts "+" and "-" on one left-associative level, makes "/" and the
// four order comparisons non-associative, and binds "/" tighter than "*" and "*" tighter
// than "%"; C++ has "*", "/", "%" on one level and every level left-associative. Text
// laid out from `binop_precedence` alone reads back as another tree ($a - ($b + $c)
// printed as $a - $b + $c). So printing follows the score grammar and C++ emission
// follows C++.
//
// The protocol of `show` and `compil` stays the same: a node is given the precedence of
// its context and encloses itself in parentheses when that number is at least its own.
// An operator's own number is twice its reader's level, so that a left operand at the
// same level of a left-associative operator (given one less) stays bare, while a right
// operand at the same level, or any operand of a non-associative one, is enclosed.
// Every number stays below 30, where the postfix and member forms begin to enclose
// their heads.

enum class op_syntax { score, cxx };

// The number an operator node compares its context precedence with.
int binop_layout_precedence(e_binop op, op_syntax syntax);
// The context precedence given to its left and right operands.
int binop_left_context(e_binop op, op_syntax syntax);
int binop_right_context(e_binop op, op_syntax syntax);

// Up to this context (the top of an expression, an operand of "&&" or "||") a prefix
// operator encloses its operand: -($x), $a && !($b).
constexpr int PREFIX_ENCLOSES_OPERAND_UP_TO = 4;
// The context given to the operand of a prefix operator: every infix expression is
// enclosed, a postfix form is not.
constexpr int PREFIX_OPERAND_PRECEDENCE = 99;
// From this context on a node is the head of a postfix form (indexing, application):
// prefix and infix expressions enclose themselves.
constexpr int POSTFIX_HEAD_PRECEDENCE = 100;
