/*
 * Translates between the interpolation type codes and the names under which a score writes them. A
 * single object, built on first use, holds both directions: a case-insensitive map from name to
 * code, and an array from code to printed name filled from that map. The `to_interpol` overloads
 * end in the lookup by C string or in a range test on a number, and bad input is reported and read
 * as linear. The printing functions test the code before they index the array.
 */
#include "Exp/Maps/InterpolationType.h"

#include "Base/Error.h"
#include "Base/TextUtils.h"
#include "Exp/Values/Values.h"

#include <array>

// This is the map's whole notion of equality: two names that differ only in case are one key, so
// "Cubic_In" finds the entry "cubic_in". It compares text, not pointers, so a lookup may use any
// buffer.
bool CaseInsensitiveCStringLess::operator()(const char* a, const char* b) const {
    return case_insensitive_less(a, b);
}

namespace {

struct InterpolNames {
    interpol_table_t table;
    // Printed name per code, read from the table once it is complete.
    std::array<const char*, IT_LAST_CODE + 1> printed{};

    InterpolNames() {
        // The insertion order only helps a reader: lookups and printed names depend on
        // the table's key order alone.
        const std::pair<const char*, interpolate_type> names[] = {
            {"linear", IT_LINEAR},
            {"linear_in", IT_LINEAR},
            {"linear_out", IT_LINEAR},
            {"linear_in_out", IT_LINEAR},
            {"back", IT_BACK_IN},
            {"back_in", IT_BACK_IN},
            {"back_out", IT_BACK_OUT},
            {"back_in_out", IT_BACK_IN_OUT},
            {"bounce", IT_BOUNCE_IN},
            {"bounce_in", IT_BOUNCE_IN},
            {"bounce_out", IT_BOUNCE_OUT},
            {"bounce_in_out", IT_BOUNCE_IN_OUT},
            {"cubic", IT_CUBIC_IN},
            {"cubic_in", IT_CUBIC_IN},
            {"cubic_out", IT_CUBIC_OUT},
            {"cubic_in_out", IT_CUBIC_IN_OUT},
            {"circ", IT_CIRC_IN},
            {"circ_in", IT_CIRC_IN},
            {"circ_out", IT_CIRC_OUT},
            {"circ_in_out", IT_CIRC_IN_OUT},
            {"elastic", IT_ELASTIC_IN},
            {"elastic_in", IT_ELASTIC_IN},
            {"elastic_out", IT_ELASTIC_OUT},
            {"elastic_in_out", IT_ELASTIC_IN_OUT},
            {"exp", IT_EXP_IN},
            {"exp_in", IT_EXP_IN},
            {"exp_out", IT_EXP_OUT},
            {"exp_in_out", IT_EXP_IN_OUT},
            {"quad", IT_QUAD_IN},
            {"quad_in", IT_QUAD_IN},
            {"quad_out", IT_QUAD_OUT},
            {"quad_in_out", IT_QUAD_IN_OUT},
            {"quart", IT_QUART_IN},
            {"quart_in", IT_QUART_IN},
            {"quart_out", IT_QUART_OUT},
            {"quart_in_out", IT_QUART_IN_OUT},
            {"quint", IT_QUINT_IN},
            {"quint_in", IT_QUINT_IN},
            {"quint_out", IT_QUINT_OUT},
            {"quint_in_out", IT_QUINT_IN_OUT},
            {"sine", IT_SINE_IN},
            {"sine_in", IT_SINE_IN},
            {"sine_out", IT_SINE_OUT},
            {"sine_in_out", IT_SINE_IN_OUT},
            {"poly3", IT_POLY3},
            {"sqrt", IT_SQRT},
            {"dsqrt", IT_DSQRT},
            {"pinv", IT_PINV},
            {"pexp", IT_PEXP},
            {"plog", IT_PLOG},
        };
        for (const auto& [name, code] : names)
            table[name] = code;
        // The walk goes in key order and the first name to reach a code keeps it. IT_BACK_IN has
        // "back" and "back_in"; the shorter one sorts first, so "back" is printed. Every code from
        // 1 to 37 needs a name above, since the printing functions build a string from the entry
        // without testing for null.
        for (const auto& [name, code] : table)
            if (printed[code] == nullptr) printed[code] = name;
    }
};

const InterpolNames& interpol_names() {
    // The language runs this initialisation once even when several threads arrive together; the
    // late ones wait for the finished table.
    static const InterpolNames names;
    return names;
}

} // namespace

const interpol_table_t& interpol_type_table() {
    return interpol_names().table;
}

// Bound during this unit's own static initialisation. Static initialisers elsewhere may run
// earlier, so they must call `interpol_type_table()` instead of reading this reference.
const interpol_table_t& _interpol_type = interpol_type_table();

interpolate_type to_interpol(const char* name) {
    if (name == nullptr) return IT_LINEAR;
    const interpol_table_t& table = interpol_type_table();
    auto it = table.find(name);
    if (it != table.end()) return it->second;
    CORVALA_ERROR("Bad interpolation type '%s' [it2]", name);
    return IT_LINEAR;
}

interpolate_type to_interpol(const std::string& name) {
    // The lookup does not store the pointer, so the string need not outlive the call. The name
    // ends at the first NUL character.
    return to_interpol(name.c_str());
}

interpolate_type to_interpol(const TaggedValue& value) {
    if (value.is<StringValue>() || value.is<SymbValue>()) return to_interpol(value.get_ustring());
    if (value.is_int()) {
        const long code = value.get_int();
        // The second comparison catches what the narrowing hides: with a 64-bit long, 4294967298
        // narrows to 2, a valid code, but differs from the original and is refused.
        if (is_valid_interpol(static_cast<int32_t>(code)) && code == static_cast<int32_t>(code))
            return static_cast<interpolate_type>(code);
    } else if (value.is_double()) {
        // Range first, truncation after: a float far out of range (or NaN) must never be
        // converted to an integer.
        const double x = value.get_double();
        // The upper bound is 38, exclusive: 37.9 truncates to 37 and is accepted, while 0.9 is
        // below 1 and is refused. NaN fails both comparisons.
        if (x >= IT_FIRST_CODE && x < IT_LAST_CODE + 1)
            return static_cast<interpolate_type>(static_cast<int32_t>(x));
    }
    // Numbers out of range and values of other kinds end here; an unknown name was already
    // reported by the lookup.
    CORVALA_ERROR("Bad interpolation type '%s' [it1]", value.show().c_str());
    return IT_LINEAR;
}

std::string check_static_interpol_type(const std::string* name) {
    // Unlike `to_interpol`, which takes a null name for linear, this check reports it, also as an
    // internal error.
    if (name == nullptr) {
        CORVALA_ERROR("Bad interpolation type [it3]");
        CORVALA_INTERNAL_ERROR();
        return "linear";
    }
    const interpol_table_t& table = interpol_type_table();
    if (table.find(name->c_str()) != table.end()) return *name;
    CORVALA_ERROR("Bad interpolation type '%s' [it4]", name->c_str());
    return "linear";
}

std::string interpol_to_str(interpolate_type t) {
    if (is_valid_interpol(t)) return interpol_names().printed[t];
    static const std::string unknown = "<Error: Unknown interpolation type (a)>";
    return unknown;
}

std::string interpol_to_pr_str(interpolate_type t) {
    // The quotes are added without escaping, which suffices because the table's names hold only
    // letters, digits and underscores.
    if (is_valid_interpol(t)) return std::string("\"") + interpol_names().printed[t] + "\"";
    static const std::string unknown = "<Error: Unknown interpolation type (b)>";
    return unknown;
}
