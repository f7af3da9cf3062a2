// The collections library on tabs: element-wise operators and indexing.
//
// Each element is combined by its own kind's operator, so the distribution goes on at
// every depth (a nested tab again element by element, a map over its values), and an
// element that cannot be combined leaves Undef in its place after the report while the
// other elements are still computed.
#include "Exp/Libraries/Function_tab.h"
#include "Exp/Functions/LibraryInstallers.h"
#include "Exp/Libraries/CollectionsSupport.h"
#include "Exp/Values/ValueOperators.h"

#include "Base/Error.h"

template <>
Value TabValue::execute(e_monop op) const {
    const data_tab_t& in = elements_of(val);
    auto out = std::make_shared<data_tab_t>();
    out->reserve(in.size());
    for (const Value& e : in)
        out->push_back(e->execute(op));
    return TabValue(std::move(out));
}

// Two tabs pair their elements over the shorter length; any other right operand is
// combined whole with each element.
template <>
Value TabValue::execute(e_binop op, const TaggedValue& right) const {
    const data_tab_t& in = elements_of(val);
    auto out = std::make_shared<data_tab_t>();
    if (const TabValue* r = right.as<TabValue>()) {
        const data_tab_t& other = elements_of(r->val);
        const std::size_t n = in.size() < other.size() ? in.size() : other.size();
        out->reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            out->push_back(in[i]->execute(op, other[i]));
    } else {
        out->reserve(in.size());
        for (const Value& e : in)
            out->push_back(e->execute(op, right));
    }
    return TabValue(std::move(out));
}

Value execute_tab(const TaggedValue& left, e_binop op, const tab_t& right) {
    const data_tab_t& in = elements_of(right);
    auto out = std::make_shared<data_tab_t>();
    out->reserve(in.size());
    for (const Value& e : in)
        out->push_back(left.execute(op, e));
    return TabValue(std::move(out));
}

Value tab_apply_index(const tab_t& tab, const TaggedValue& index) {
    if (!index.is_numeric()) return Value();
    const long i = index.get_int();
    const data_tab_t& in = elements_of(tab);
    if (i >= 0 && static_cast<std::size_t>(i) < in.size()) return in[static_cast<std::size_t>(i)];
    CORVALA_ERROR("Tab index out of bound (index=%ld, size=%zu)", i, in.size());
    Expression::print_last_expression();
    return Value();
}

namespace {

// The character classes of the C locale over 7-bit codes, whatever the process locale:
// a byte above 127 (a negative char) belongs to none of them.
int char_upper(int c) {
    return c >= 'A' && c <= 'Z';
}
int char_lower(int c) {
    return c >= 'a' && c <= 'z';
}
int char_alpha(int c) {
    return char_upper(c) || char_lower(c);
}
int char_digit(int c) {
    return c >= '0' && c <= '9';
}
int char_alnum(int c) {
    return char_alpha(c) || char_digit(c);
}
int char_ascii(int c) {
    return c >= 0 && c <= 127;
}
int char_blank(int c) {
    return c == ' ' || c == '\t';
}
int char_cntrl(int c) {
    return (c >= 0 && c < 32) || c == 127;
}
int char_graph(int c) {
    return c >= 33 && c <= 126;
}
int char_print(int c) {
    return c >= 32 && c <= 126;
}
int char_punct(int c) {
    return char_graph(c) && !char_alnum(c);
}
int char_space(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
int char_xdigit(int c) {
    return char_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

void install_predefined_tab_function(ScoreEnvironment* env) {
    new Iota(env);
    new Car(env);
    new Cdr(env);
    new Last(env);
    new Cons(env);
    new Drop(env);
    new Take(env);
    new Slice(env);
    new TabHelper2(env, "@concat", concat_map);
    new TabMedian(env);
    new TabStringReverse(env);
    new TabStringPrefix(env, "@is_prefix", true);
    new TabStringPrefix(env, "@is_suffix", false);
    new TabStringSubSeq(env);
    new StringExplode(env);
    new PushBack(env);
    new TabHelper3(env, "@push_front", push_front);
    new TabHelper3(env, "@resize", resize);
    new Occurence(env, "@member", tab_member, map_member, str_member);
    new Occurence(env, "@occurs", tab_occurs, map_occurs, str_occurs);
    new Occurence(env, "@count", tab_count, map_count, str_count);
    new Occurence(env, "@find", tab_find_index, map_find_index, str_find_index);
    new MapOnTab(env);
    new ScanOnTab(env);
    new ReduceOnTab(env);
    new SuccOnTab(env);
    new MapAndTabInsert(env);
    new MapAndTabRemove(env);
    new TabRemoveDuplicate(env);
    new Scramble(env);
    new TabNormalize(env);
    new Stutter(env);
    new Rotate(env);
    new Sputter(env);
    new Lace(env);
    new Permute(env);
    new TabNimDim(env);
    new TabRank(env);
    new TabFlatten(env);
    new TabReshape(env);
    new TabReplaceSeq(env);
    new TabSort(env);
    static const struct {
        const char* name;
        IsCharX::fn_t fn;
    } classes[] = {{"@char_is_alnum", char_alnum},  {"@char_is_alpha", char_alpha},
                   {"@char_is_ascii", char_ascii},  {"@char_is_blank", char_blank},
                   {"@char_is_cntrl", char_cntrl},  {"@char_is_digit", char_digit},
                   {"@char_is_graph", char_graph},  {"@char_is_lower", char_lower},
                   {"@char_is_print", char_print},  {"@char_is_punct", char_punct},
                   {"@char_is_space", char_space},  {"@char_is_upper", char_upper},
                   {"@char_is_xdigit", char_xdigit}};
    for (const auto& c : classes)
        new IsCharX(env, c.name, c.fn);
    new RX_regex(env);
    new RX_match(env, "@r_match", RX_match::match);
    new RX_match(env, "@r_search", RX_match::search);
    new RX_match(env, "@r_findall", RX_match::findall);
}
