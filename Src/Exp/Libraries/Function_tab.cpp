// The collections library on tabs: element-wise operators and indexing.
//
// Each element is combined by its own kind's operator, so the distribution goes on at
// every depth (a nested tab again element by element, a map over its values), and an
// element that cannot be combined leaves Undef in its place after the report while the
// other elements are still computed.
#include "Exp/Libraries/Function_tab.h"
#include "Exp/Functions/LibraryInstallers.h"

#include "Base/Error.h"

namespace {

const data_tab_t& elements_of(const tab_t& t) {
    static const data_tab_t* none = new data_tab_t;
    return t ? *t : *none;
}

} // namespace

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

// The tab functions register here as they are written.
void install_predefined_tab_function(GlobalEnvironment*) {}
