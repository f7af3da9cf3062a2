#include "Tree/NoteName.h"

#include "Base/Error.h"

#include <cctype>

namespace {

constexpr double unreadable = -999;

// A decimal integer at `pos` as the C library reads one (leading blanks, an optional
// sign, digits). Answers whether there was a digit; `pos` moves past what was read. The
// value saturates instead of overflowing, which keeps an absurd octave an octave error.
bool read_integer(const std::string& s, size_t& pos, long& value) {
    size_t i = pos;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    size_t first_digit = i;
    long v = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i)
        if (v < 1000000000L) v = v * 10 + (s[i] - '0');
    if (i == first_digit) return false;
    value = negative ? -v : v;
    pos = i;
    return true;
}

int pitch_class(char letter) {
    switch (std::toupper(static_cast<unsigned char>(letter))) {
    case 'C':
        return 0;
    case 'D':
        return 2;
    case 'E':
        return 4;
    case 'F':
        return 5;
    case 'G':
        return 7;
    case 'A':
        return 9;
    case 'B':
        return 11;
    default:
        return -1;
    }
}

double unknown_pitch(const std::string& name) {
    CORVALA_ERROR("error unknow pitch '%s'", name.c_str());
    return unreadable;
}

} // namespace

double symb_to_midicent(const std::string& name) {
    const size_t n = name.size();
    if (n < 2) return unknown_pitch(name);
    int cls = pitch_class(name[0]);
    if (cls < 0) return unknown_pitch(name);

    size_t octave_start = 1;
    if (name[1] == 'b') {
        cls -= 1;
        octave_start = 2;
        if (n >= 4 && name[2] == 'b') {
            cls -= 1;
            octave_start = 3;
        }
    } else if (name[1] == '#') {
        cls += 1;
        octave_start = 2;
        if (n >= 4 && name[2] == '#') {
            cls += 1;
            octave_start = 3;
        }
    } else if (name[1] == 'x' && n >= 3) {
        cls += 2;
        octave_start = 2;
    }

    // Without an octave, or with anything but cents after it, the name would read as some
    // other pitch: it is refused instead.
    size_t pos = octave_start;
    long octave = 0;
    if (!read_integer(name, pos, octave)) return unknown_pitch(name);
    if (octave < 0 || octave > 20) {
        CORVALA_ERROR("octave error in note '%s'", name.c_str());
        return unreadable;
    }
    long cents = 0;
    if (pos < n && (!read_integer(name, pos, cents) || pos != n)) return unknown_pitch(name);

    return (cls + (static_cast<double>(octave) + 1) * 12) * 100 + static_cast<double>(cents);
}
