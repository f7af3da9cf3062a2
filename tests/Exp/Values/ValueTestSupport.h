// Builders and printers shared by the value-model tests.
#pragma once

#include "Exp/Functions/Function.h"
#include "Exp/Functions/PartialApplication.h"
#include "Exp/Maps/NewInterpolatedMap.h"
#include "Exp/Values/Values.h"
#include "RunTime/Environment/GlobalEnvironment.h"

#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vt {

inline Value make_tab(std::initializer_list<Value> elements) {
    return TabValue(std::make_shared<data_tab_t>(elements));
}

inline Value make_map(std::initializer_list<std::pair<Value, Value>> entries) {
    // The map is filled while this function still holds it, then the pointer is moved into the
    // value, so no second owner stays behind.
    auto m = std::make_shared<map_t>();
    for (const auto& [k, v] : entries)
        m->emplace(k, v);
    return MapValue(std::move(m));
}

inline Value str(const std::string& s) {
    return string_value(s);
}

// Without an environment the symbol carries a null one.
inline Value symb(const std::string& name, GlobalEnvironment* env = nullptr) {
    return SymbValue(uid_for_symbol{unique_id(name), env});
}

// Every dimension rises by 2 per unit through `points` breakpoints 0, 1, 2, ...
inline Value nim(std::size_t dimensions, std::size_t points = 2) {
    auto m = std::make_shared<NewInterpolatedMap>();
    for (std::size_t d = 0; d < dimensions; ++d) {
        ScalarInterpolatedMap dim(0.0, 0.0, 0.0);
        // Each pass adds one segment of length 1, starting where the last one ended, so n points
        // give n - 1 segments. With 3 points, i = 1 adds a linear one from 0 to 2 and i = 2 a
        // quadratic one from 2 to 4.
        for (std::size_t i = 1; i < points; ++i)
            dim.add_last(SimpleScalarNim(i % 2 ? IT_LINEAR : IT_QUAD_IN, 1,
                                         static_cast<double>(i - 1) * 2,
                                         static_cast<double>(i) * 2));
        m->push_back_sim(dim);
    }
    return NimValue(std::move(m));
}

inline std::string show(const TaggedValue& v) {
    std::ostringstream os;
    v.show(os);
    return os.str();
}

inline std::string show_exact(const TaggedValue& v) {
    std::ostringstream os;
    v.show_exact(os);
    return os.str();
}

inline std::string json(const TaggedValue& v) {
    std::ostringstream os;
    v.showJson(os);
    return os.str();
}

// Returns the value's own storage, not a copy: a write through it changes v, and v must hold a
// tab.
inline data_tab_t& elements(const Value& v) {
    return *v->as<TabValue>()->val;
}

// As for elements, this is the live map, and v must hold a map.
inline map_t& entries(const Value& v) {
    return *v->as<MapValue>()->val;
}

// Reduces a comparison result to its direction, so -7 becomes -1 and tests need not rely on its
// size.
inline long sign(long c) {
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// A function of the score (user-defined) or a built-in.
struct TestFunction : FunctionDefinition {
    // The compiled form is kept as a bare pointer and not owned, so it must outlive this object.
    TestFunction(const std::string& name, bool user, const ExternalFunction* compiled = nullptr)
        : FunctionDefinition(name), user_(user), compiled_(compiled) {}
    // The arguments are ignored and the result is a default Value.
    Value apply(_param_t&) const override { return Value(); }
    bool is_user_defined() const override { return user_; }
    const ExternalFunction* compiled_form() const override { return compiled_; }
    bool user_;
    const ExternalFunction* compiled_;
};

} // namespace vt
