// The interpolation types of map and curve segments, and the case-insensitive table of
// the names under which a score writes them.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class Expression;
class TaggedValue;

// Codes 1 to 31 are the easing types, whose shape depends only on a segment's width,
// start and height; codes 32 to 37 are computed from the segment's parameters u, v, w
// and alpha. Code 0 and codes above 37 carry no name and are refused where they matter.
enum interpolate_type : int32_t {
    IT_LINEAR = 1,
    IT_BACK_IN = 2,
    IT_BACK_OUT = 3,
    IT_BACK_IN_OUT = 4,
    IT_BOUNCE_IN = 5,
    IT_BOUNCE_OUT = 6,
    IT_BOUNCE_IN_OUT = 7,
    IT_CUBIC_IN = 8,
    IT_CUBIC_OUT = 9,
    IT_CUBIC_IN_OUT = 10,
    IT_CIRC_IN = 11,
    IT_CIRC_OUT = 12,
    IT_CIRC_IN_OUT = 13,
    IT_ELASTIC_IN = 14,
    IT_ELASTIC_OUT = 15,
    IT_ELASTIC_IN_OUT = 16,
    IT_EXP_IN = 17,
    IT_EXP_OUT = 18,
    IT_EXP_IN_OUT = 19,
    IT_QUAD_IN = 20,
    IT_QUAD_OUT = 21,
    IT_QUAD_IN_OUT = 22,
    IT_QUART_IN = 23,
    IT_QUART_OUT = 24,
    IT_QUART_IN_OUT = 25,
    IT_QUINT_IN = 26,
    IT_QUINT_OUT = 27,
    IT_QUINT_IN_OUT = 28,
    IT_SINE_IN = 29,
    IT_SINE_OUT = 30,
    IT_SINE_IN_OUT = 31,
    IT_POLY3 = 32,
    IT_PINV = 33,
    IT_PLOG = 34,
    IT_PEXP = 35,
    IT_SQRT = 36,
    IT_DSQRT = 37
};

constexpr int32_t IT_FIRST_CODE = 1;
constexpr int32_t IT_LAST_CODE = 37;

inline bool is_valid_interpol(int32_t code) {
    return code >= IT_FIRST_CODE && code <= IT_LAST_CODE;
}
// The easing types (1 to 31).
inline bool is_easing_interpol(int32_t code) {
    return code >= IT_FIRST_CODE && code < IT_POLY3;
}

struct CaseInsensitiveCStringLess {
    bool operator()(const char* a, const char* b) const;
};

// Name (a literal of static storage, never copied) to code, in case-insensitive order.
using interpol_table_t = std::map<const char*, interpolate_type, CaseInsensitiveCStringLess>;

// The one name table: 50 names for the 37 codes. It is built on first use, which may come
// from the static initialisation of another unit, and never changes afterwards, so any
// thread may read it without a lock.
const interpol_table_t& interpol_type_table();
extern const interpol_table_t& _interpol_type;

// Null gives linear silently; an unknown name is reported ("[it2]") and gives linear.
interpolate_type to_interpol(const char* name);
interpolate_type to_interpol(const std::string& name);
// A String or Symb by its text; an Int, or a Float truncated toward zero, that lies in
// 1..37. Anything else is reported ("[it1]") and gives linear.
interpolate_type to_interpol(const TaggedValue& value);

// The check of a type name written in a score: a known name comes back as written, an
// unknown one is reported ("[it4]") and replaced by "linear".
std::string check_static_interpol_type(const std::string* name);

// The printed name: the first name of the code in table order.
std::string interpol_to_str(interpolate_type t);
// The printed name as a string literal of the score language.
std::string interpol_to_pr_str(interpolate_type t);

// The map expression of a type written with its parameters, as the map literals read it
// back: the entries "kind", "u", "v", "w", "alpha" in this order, each keyed by a String
// constant and holding the argument. Takes the five expressions over; no location. Made
// beside the map literal (Literals.cpp).
Expression* create_map_interpol_type(Expression* kind, Expression* u, Expression* v, Expression* w,
                                     Expression* alpha);
