// The collections library on maps: element-wise operators. Each value is combined by its
// own kind's operator and keeps its key, Undef included after a failed combination.
#include "Exp/Libraries/Function_map.h"
#include "Exp/Functions/LibraryInstallers.h"

namespace {

const map_t& entries_of(const map_ptr_t& m) {
    static const map_t* none = new map_t;
    return m ? *m : *none;
}

} // namespace

template <>
Value MapValue::execute(e_monop op) const {
    auto out = std::make_shared<map_t>();
    for (const auto& [k, v] : entries_of(val))
        out->emplace_hint(out->end(), k, v->execute(op));
    return MapValue(std::move(out));
}

// Two maps keep the keys they share; any other right operand is combined whole with each
// value.
template <>
Value MapValue::execute(e_binop op, const TaggedValue& right) const {
    auto out = std::make_shared<map_t>();
    if (const MapValue* r = right.as<MapValue>()) {
        const map_t& other = entries_of(r->val);
        for (const auto& [k, v] : entries_of(val)) {
            auto found = other.find(k);
            if (found != other.end())
                out->emplace_hint(out->end(), k, v->execute(op, found->second));
        }
    } else {
        for (const auto& [k, v] : entries_of(val))
            out->emplace_hint(out->end(), k, v->execute(op, right));
    }
    return MapValue(std::move(out));
}

Value execute_map(const TaggedValue& left, e_binop op, const map_ptr_t& right) {
    auto out = std::make_shared<map_t>();
    for (const auto& [k, v] : entries_of(right))
        out->emplace_hint(out->end(), k, left.execute(op, v));
    return MapValue(std::move(out));
}

// The map functions register here as they are written.
void install_predefined_map_function(GlobalEnvironment*) {}
