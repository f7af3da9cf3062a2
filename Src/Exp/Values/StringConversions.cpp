/*
 * Turns text into numbers and writes integers as digits in a base. ArithmeticReader is a recursive
 * descent reader: parse_sum calls parse_product, which calls parse_atom, which returns to
 * parse_sum at each parenthesis, all moving one shared cursor and one count of open parentheses. A
 * failed read travels upward as NaN rather than as a separate error flag, and text_to_num tests
 * for it once at the end. The two base functions work apart from the reader, in unsigned 64-bit
 * arithmetic, and report a bad base themselves.
 */
#include "Exp/Values/StringConversions.h"

#include "Base/Error.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

namespace {

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

// 2^63: the first double past the largest 64-bit integer. Every double below it and not
// below -2^63 converts to a 64-bit integer without overflow.
constexpr double two_to_63 = 9223372036854775808.0;

} // namespace

double ArithmeticReader::parse_sum(TextCursor& cursor) {
    double sum = parse_product(cursor);
    for (;;) {
        // Marks the end of the last term, so that white space skipped while looking for an
        // operator is given back when none follows.
        const char* term_end = cursor.at;
        cursor.skip_space();
        saw(cursor.at);
        char op = cursor.peek();
        if (cursor.at_end() || (op != '+' && op != '-')) {
            cursor.at = term_end;
            return sum;
        }
        ++cursor.at;
        double term = parse_product(cursor);
        // Folding into sum at once groups from the left: "1 - 2 - 3" gives -1, then -4.
        sum = op == '+' ? sum + term : sum - term;
    }
}

double ArithmeticReader::parse_product(TextCursor& cursor) {
    double product = parse_atom(cursor);
    for (;;) {
        const char* term_end = cursor.at;
        cursor.skip_space();
        saw(cursor.at);
        char op = cursor.peek();
        if (cursor.at_end() || (op != '*' && op != '/')) {
            cursor.at = term_end;
            return product;
        }
        ++cursor.at;
        double factor = parse_atom(cursor);
        product = op == '*' ? product * factor : product / factor;
    }
}

double ArithmeticReader::parse_atom(TextCursor& cursor) {
    const char* start = cursor.at;
    cursor.skip_space();
    bool negate = false;
    if (!cursor.at_end() && (*cursor.at == '+' || *cursor.at == '-')) {
        negate = *cursor.at == '-';
        ++cursor.at;
    }
    // White space may also stand between a sign and what it applies to, so "- 3" reads as -3.
    cursor.skip_space();
    saw(cursor.at);
    double x;
    if (!cursor.at_end() && *cursor.at == '(') {
        // The count falls again at each ')', so it limits nesting depth, not the number of
        // parentheses in the text.
        if (open >= max_open) {
            cursor.at = start;
            return not_a_number;
        }
        ++cursor.at;
        ++open;
        x = parse_sum(cursor);
        cursor.skip_space();
        saw(cursor.at);
        if (cursor.at_end() || *cursor.at != ')') {
            cursor.at = start;
            return not_a_number;
        }
        ++cursor.at;
        --open;
    } else if (!read_c_double(cursor, x)) {
        x = not_a_number;
    }
    saw(cursor.at);
    // The sign covers the whole atom: "-(1 + 2)" gives -3.
    return negate ? -x : x;
}

Value numeric_value(double x) {
    // The range test must precede the cast, which is undefined for a double outside the range. So
    // 3.0 gives Int 3, 2.5 stays a Float, and 2^63 itself stays a Float.
    if (std::isfinite(x) && x == std::trunc(x) && x >= -two_to_63 && x < two_to_63)
        return IntValue(static_cast<long>(x));
    return FloatValue(x);
}

Value text_to_num(TextCursor& cursor) {
    ArithmeticReader reader;
    double x = reader.parse_sum(cursor);
    cursor.skip_space();
    if (std::isnan(x) || reader.open != 0 || !cursor.at_end()) return FloatValue(not_a_number);
    return numeric_value(x);
}

Value string_to_num(const Value& v) {
    if (const StringValue* s = v->as<StringValue>()) {
        TextCursor cursor(s->text());
        return text_to_num(cursor);
    }
    if (const TabValue* t = v->as<TabValue>()) {
        auto converted = std::make_shared<data_tab_t>();
        // A tab without storage converts to an empty tab.
        if (t->val) {
            converted->reserve(t->val->size());
            for (const Value& e : *t->val)
                converted->push_back(string_to_num(e));
        }
        return TabValue(std::move(converted));
    }
    return Value();
}

Value base_digits_to_int(long base, const std::string& digits) {
    if (base < 2 || base > 35) {
        CORVALA_ERROR("@base2i: base is  not between 2 and 35 (included): got %li", base);
        return Value();
    }
    bool negative = !digits.empty() && digits[0] == '-';
    // Unsigned arithmetic: wrapping is the intended result on overflow, and is defined.
    uint64_t result = 0;
    // A '-' counts as a sign only in first place. "ff" in base 16 gives 15, then 15 * 16 + 15 =
    // 255; a text without digits gives 0.
    for (std::size_t i = negative ? 1 : 0; i < digits.size(); ++i) {
        char c = digits[i];
        long digit;
        if (c_isdigit(c))
            digit = c - '0';
        else if (c_isalpha(c))
            digit = c_tolower(c) - 'a' + 10;
        else
            continue;
        if (digit >= base) {
            CORVALA_ERROR("@base2i: digit '%c' is not in base %li", c, base);
            return Value();
        }
        result = result * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    // Wraps to the two's complement: 255 becomes 2^64 - 255, which the cast reads as -255.
    if (negative) result = 0 - result;
    return IntValue(static_cast<long>(result));
}

Value int_to_base_digits(long base, long number) {
    // A base of 1 has no digits to write a number with: it is refused like the others.
    if (base < 2 || base > 35) {
        CORVALA_ERROR("@i2base: negative base or base greater than 35 are not handled (got %li)",
                      base);
        return Value();
    }
    static constexpr char digit_chars[] = "0123456789abcdefghijklmnopqrstuvwxy";
    // The magnitude in unsigned arithmetic, so that the most negative number has one too.
    uint64_t magnitude =
        number < 0 ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
    std::string text;
    // Digits come out lowest first, hence the reversal below: 26 in base 16 pushes 'a', then '1',
    // and ends as "1a". Testing after the body makes zero write "0".
    do {
        text.push_back(digit_chars[magnitude % static_cast<uint64_t>(base)]);
        magnitude /= static_cast<uint64_t>(base);
    } while (magnitude != 0);
    if (number < 0) text.push_back('-');
    std::reverse(text.begin(), text.end());
    return string_value(text);
}
