// Order and equality of values. One three-way comparison, used as the key
// order of maps, for sorting, minima and maxima, and for equality. It never reports and
// never fails; a payload missing from a String, Map, Tab, Nim or Paf placeholder compares
// as an empty one.
#include "Exp/Functions/Function.h"
#include "Exp/Maps/NewInterpolatedMap.h"
#include "Exp/Values/Values.h"

#include <cmath>
#include <functional>

namespace {

long sign_of(int c) {
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Byte by byte as unsigned bytes over the shorter length; the shorter text first when
// one is a prefix of the other (std::string::compare on char compares as unsigned char).
long compare_texts(const std::string& a, const std::string& b) {
    return sign_of(a.compare(b));
}

template <class T>
long compare_numbers(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

const std::string& no_text() {
    static const std::string* e = new std::string;
    return *e;
}

// The text of a String or a Symb for the mixed comparison, without any report.
const std::string& text_of(const TaggedValue& v) {
    if (const StringValue* s = v.as<StringValue>()) return s->val ? *s->val : no_text();
    const SymbValue* y = v.as<SymbValue>();
    return y->val.uid.is_none() ? no_text() : uid2string(y->val.uid);
}

bool is_text(Kind::tag_t t) {
    return t == StringName::tag || t == SymbName::tag;
}

bool is_number(Kind::tag_t t) {
    return t == IntName::tag || t == FloatName::tag;
}

} // namespace

long value_compare(const TaggedValue& a, const TaggedValue& b) {
    if (&a == &b) return 0;
    if (a.auto_tag() == b.auto_tag()) return a._compare_value_of_same_kind(&b);
    return a._compare_value_of_different_kind(b);
}

long TaggedValue::_compare_value_of_different_kind(const TaggedValue& other) const {
    Kind::tag_t ta = auto_tag();
    Kind::tag_t tb = other.auto_tag();
    if (is_number(ta) && is_number(tb)) {
        double x = get_double();
        double y = other.get_double();
        return x < y ? -1 : (x > y ? 1 : 0); // a NaN equals every number
    }
    if (is_text(ta) && is_text(tb)) return compare_texts(text_of(*this), text_of(other));
    // The tags follow the fixed order of kinds.
    return ta < tb ? -1 : (ta > tb ? 1 : 0);
}

template <>
long UndefValue::_compare(const undef_value_t&) const {
    return 0;
}

// true comes before false.
template <>
long BoolValue::_compare(const bool& other) const {
    if (val == other) return 0;
    return val ? -1 : 1;
}

template <>
long IntValue::_compare(const long& other) const {
    return compare_numbers(val, other);
}

// A NaN is equal to every Float.
template <>
long FloatValue::_compare(const double& other) const {
    return compare_numbers(val, other);
}

template <>
long StringValue::_compare(const string_ptr_t& other) const {
    if (val == other) return 0;
    return compare_texts(val ? *val : no_text(), other ? *other : no_text());
}

// By the numbers of the identifiers (order of first interning), not by text.
template <>
long SymbValue::_compare(const uid_for_symbol& other) const {
    return compare_numbers(val.uid.id, other.uid.id);
}

// By the functions' names.
template <>
long FctValue::_compare(const FunctionDefinition* const& other) const {
    if (val == other) return 0;
    return compare_texts(val ? val->name() : no_text(), other ? other->name() : no_text());
}

template <>
long ProcValue::_compare(const proc_t& other) const {
    return compare_numbers(val.uid.id, other.uid.id);
}

template <>
long ExeValue::_compare(const unsigned long& other) const {
    return compare_numbers(val, other);
}

// Fewer entries first; then entries pairwise in key order, keys then values.
template <>
long MapValue::_compare(const map_ptr_t& other) const {
    if (val == other) return 0;
    std::size_t na = val ? val->size() : 0;
    std::size_t nb = other ? other->size() : 0;
    if (na != nb) return na < nb ? -1 : 1;
    if (na == 0) return 0;
    for (auto i = val->begin(), j = other->begin(); i != val->end(); ++i, ++j) {
        if (long c = value_compare(i->first, j->first)) return c;
        if (long c = value_compare(i->second, j->second)) return c;
    }
    return 0;
}

// Pairwise over the shorter length; then the shorter tab first.
template <>
long TabValue::_compare(const tab_t& other) const {
    if (val == other) return 0;
    std::size_t na = val ? val->size() : 0;
    std::size_t nb = other ? other->size() : 0;
    std::size_t n = na < nb ? na : nb;
    for (std::size_t i = 0; i < n; ++i)
        if (long c = value_compare((*val)[i], (*other)[i])) return c;
    return compare_numbers(na, nb);
}

template <>
long NimValue::_compare(const nim_t& other) const {
    if (val == other) return 0;
    if (!val || !other) return val ? 1 : -1; // a map without payload first
    return val->_compare(*other);
}

// Equal only when both share one partial application; otherwise by identity.
template <>
long PafValue::_compare(const paf_t& other) const {
    if (val == other) return 0;
    return std::less<const PartiallyAppliedFunction*>()(val.get(), other.get()) ? -1 : 1;
}

// ---------------------------------------------------------------------------------------
// The order of container keys
// ---------------------------------------------------------------------------------------

namespace {

// Texts come last: between Symb (first after Undef) and String (last) no position keeps
// the fixed order of every other kind, and strings are the common keys.
Kind::tag_t key_rank(Kind::tag_t t) {
    if (t == SymbName::tag) return StringName::tag;
    if (t == FloatName::tag) return IntName::tag;
    return t;
}

long compare_floats_total(double a, double b) {
    const bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Exact: an Int above 2^53 is not rounded to its neighbour double.
long compare_int_float(long i, double d) {
    if (std::isnan(d)) return -1;
    constexpr double two63 = 9223372036854775808.0;
    if (d >= two63) return -1;
    if (d < -two63) return 1;
    // |d| < 2^63 here, so its integral part is a long, and d - t is exact.
    const long t = static_cast<long>(d);
    if (i != t) return i < t ? -1 : 1;
    const double fraction = d - static_cast<double>(t);
    return fraction > 0 ? -1 : (fraction < 0 ? 1 : 0);
}

long compare_numbers_exactly(const TaggedValue& a, const TaggedValue& b) {
    const IntValue* ia = a.as<IntValue>();
    const IntValue* ib = b.as<IntValue>();
    if (ia && ib) return compare_numbers(ia->val, ib->val);
    if (ia) return compare_int_float(ia->val, b.as<FloatValue>()->val);
    if (ib) return -compare_int_float(ib->val, a.as<FloatValue>()->val);
    return compare_floats_total(a.as<FloatValue>()->val, b.as<FloatValue>()->val);
}

long key_compare(const TaggedValue& a, const TaggedValue& b);

long key_compare_maps(const map_ptr_t& a, const map_ptr_t& b) {
    if (a == b) return 0;
    std::size_t na = a ? a->size() : 0;
    std::size_t nb = b ? b->size() : 0;
    if (na != nb) return na < nb ? -1 : 1;
    if (na == 0) return 0;
    for (auto i = a->begin(), j = b->begin(); i != a->end(); ++i, ++j) {
        if (long c = key_compare(i->first.forget(), j->first.forget())) return c;
        if (long c = key_compare(i->second.forget(), j->second.forget())) return c;
    }
    return 0;
}

long key_compare_tabs(const tab_t& a, const tab_t& b) {
    if (a == b) return 0;
    std::size_t na = a ? a->size() : 0;
    std::size_t nb = b ? b->size() : 0;
    std::size_t n = na < nb ? na : nb;
    for (std::size_t i = 0; i < n; ++i)
        if (long c = key_compare((*a)[i].forget(), (*b)[i].forget())) return c;
    return compare_numbers(na, nb);
}

long key_compare_nims(const nim_t& a, const nim_t& b) {
    if (a == b) return 0;
    if (!a || !b) return a ? 1 : -1;
    const long c = a->key_compare(*b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

long key_compare(const TaggedValue& a, const TaggedValue& b) {
    if (&a == &b) return 0;
    const Kind::tag_t ta = a.auto_tag();
    const Kind::tag_t tb = b.auto_tag();
    const Kind::tag_t ra = key_rank(ta);
    const Kind::tag_t rb = key_rank(tb);
    if (ra != rb) return ra < rb ? -1 : 1;
    if (ra == IntName::tag) return compare_numbers_exactly(a, b);
    if (ra == StringName::tag) return compare_texts(text_of(a), text_of(b));
    if (ta == MapName::tag) return key_compare_maps(a.as<MapValue>()->val, b.as<MapValue>()->val);
    if (ta == TabName::tag) return key_compare_tabs(a.as<TabValue>()->val, b.as<TabValue>()->val);
    if (ta == NimName::tag) return key_compare_nims(a.as<NimValue>()->val, b.as<NimValue>()->val);
    // Undef, Bool, Fct, Proc, Exe and Paf: their own orders are strict weak orders.
    return a._compare_value_of_same_kind(&b);
}

} // namespace

long value_key_compare(const Value& a, const Value& b) {
    return key_compare(a.forget(), b.forget());
}
