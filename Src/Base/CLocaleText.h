// Reading text the same way whatever locale the host process runs in.
//
// The score language writes numbers with a '.' and means the ASCII blanks, digits and
// letters, but the host may have set a locale where the C library's `strtod` wants a ','
// and `isspace` or `isalpha` answer for other bytes. The character classes below are
// those of the "C" locale, and the number readers call the C library with a "C" locale
// object of their own: the process locale is neither read nor changed, so two threads
// never disturb each other.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr bool c_isspace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr bool c_isdigit(char c) {
    return c >= '0' && c <= '9';
}
constexpr bool c_isalpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr char c_tolower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A read position in a text, advanced over what is read. It can only be made from a
// std::string, whose characters end with a NUL: the C library's readers, which stop at
// a NUL, can then never read past the end. A NUL inside the text is an ordinary character
// for the scanners of the language; a C library reader stops there.
class TextCursor {
public:
    explicit TextCursor(const std::string& text)
        : at(text.c_str()), end_(text.c_str() + text.size()) {}
    // The cursor points into the text, which must outlive it.
    explicit TextCursor(std::string&&) = delete;

    const char* at;

    const char* end() const { return end_; }
    bool at_end() const { return at >= end_; }
    // The character at the cursor, NUL at the end.
    char peek() const { return at < end_ ? *at : '\0'; }
    std::size_t left() const { return at < end_ ? static_cast<std::size_t>(end_ - at) : 0; }
    std::string_view rest() const { return {at, left()}; }
    bool starts_with(std::string_view text) const { return rest().starts_with(text); }
    // Passes white space; answers how many characters were passed.
    std::size_t skip_space();

private:
    const char* end_;
};

// A number with the rules of `strtod` (leading white space, a sign, decimal or
// hexadecimal forms, an exponent, the words for infinity and NaN) in the "C" locale. On
// success: the value, the cursor after the number, true. Otherwise: the cursor unmoved,
// false.
bool read_c_double(TextCursor& cursor, double& value);

// A decimal integer with the rules of `strtol` in base 10 (leading white space, a sign)
// in the "C" locale; a value beyond 64 bits is held at the nearest limit. Same answers as
// `read_c_double`.
bool read_c_long(TextCursor& cursor, long& value);
