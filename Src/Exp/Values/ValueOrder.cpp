// Order and equality of values. One three-way comparison, used as the key
// order of maps, for sorting, minima and maxima, and for equality. It never reports and
// never fails; a payload missing from a String, Map, Tab, Nim or Paf placeholder compares
// as an empty one.
#include "Exp/Functions/Function.h"
#include "Exp/Maps/NewInterpolatedMap.h"
#include "Exp/Values/ValueNesting.h"
#include "Exp/Values/Values.h"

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
    // Too deep to go on: the payloads' addresses still order them consistently.
    if (nesting_too_deep("compare"))
        return std::less<const map_t*>()(val.get(), other.get()) ? -1 : 1;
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
    if (nesting_too_deep("compare"))
        return std::less<const data_tab_t*>()(val.get(), other.get()) ? -1 : 1;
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
