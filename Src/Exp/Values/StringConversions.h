// Numbers read from texts and integers written in a base: what "@to_num", "@base2i" and
// "@i2base" compute once their arguments are checked, and the reader of small arithmetic
// expressions that "@to_num" and the '%a' element of "@parse" share.
//
// Numbers are read in the "C" locale (Base/CLocaleText.h) whatever the host's locale.
#pragma once

#include "Base/CLocaleText.h"
#include "Exp/Values/Values.h"

#include <string>

// Sums and products of numbers and parenthesised sums, evaluated left to right in double
// precision, products before sums:
//     sum     := product { ('+' | '-') product }
//     product := atom { ('*' | '/') atom }
//     atom    := [sign] ( '(' sum ')' | number )
// White space may stand before every token; a number is what `strtod` reads. A text that
// cannot be read gives NaN (a missing operand, a missing ')'); IEEE arithmetic then keeps
// it NaN. The cursor ends after the last term read, before any white space that follows.
class ArithmeticReader {
public:
    // Parentheses open at once beyond this are refused (the atom is NaN): the reader
    // recurses once per parenthesis and must not exhaust the stack of a small thread.
    static constexpr int max_open = 256;

    double parse_sum(TextCursor& cursor);
    double parse_atom(TextCursor& cursor);

    // Parentheses opened and not yet closed; a missing ')' leaves its count raised.
    int open = 0;
    // The furthest character looked at, for callers that account for their work.
    const char* furthest = nullptr;

private:
    double parse_product(TextCursor& cursor);
    void saw(const char* at) {
        if (!furthest || at > furthest) furthest = at;
    }
};

// The number a finished reading stands for: an Int when the value is integral and fits in
// 64 bits, otherwise a Float (a NaN, an infinity, a fraction, or an integral value beyond
// the 64-bit range, which keeps its magnitude rather than being cut).
Value numeric_value(double x);

// The text at the cursor read as a whole: an expression, then only white space. A Float
// NaN when anything is wrong (no report: the caller tests the answer); otherwise
// `numeric_value` of the result. The cursor ends after the white space that follows.
Value text_to_num(TextCursor& cursor);

// "@to_num" of a checked argument count: a String converts its text; a Tab gives a new
// Tab of the conversions of its elements in order (nested tabs in turn); any other kind
// gives Undef, also as an element of a tab.
Value string_to_num(const Value& v);

// "@base2i" of checked arguments: the digits (0-9, then a/A = 10 up to z/Z = 35) read in
// the base; other characters are passed over; a leading '-' negates; 64-bit
// two's-complement arithmetic wraps. Reports a base outside 2..35 and a digit not in the
// base, and then gives Undef.
Value base_digits_to_int(long base, const std::string& digits);

// "@i2base" of checked arguments: the String of the number's digits in the base (0-9,
// then a for 10 up to y for 34), a '-' before a negative number. Reports a base outside
// 2..35 and then gives Undef.
Value int_to_base_digits(long base, long number);
