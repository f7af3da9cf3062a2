// Builders for the tests of the map and tab libraries, and score functions written in
// C++ for the built-ins that apply functions.
#pragma once

#include "Exp/Libraries/LibraryTestSupport.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

namespace ct {

using namespace lt;

inline Value T(std::initializer_list<Value> elements) {
    return make_tab(elements);
}
inline Value M(std::initializer_list<std::pair<Value, Value>> entries) {
    return make_map(entries);
}
inline Value S(const std::string& text) {
    return str(text);
}

// A built-in whose body is given by the test.
struct LambdaFunction : PredefinedFunction {
    using body_t = std::function<Value(_param_t&)>;
    LambdaFunction(GlobalEnvironment* env, const std::string& name, int arity, body_t b)
        : PredefinedFunction(env, name, arity, false), body(std::move(b)) {}
    Value apply(_param_t& args) const override { return body(args); }
    body_t body;
};

class CollectionsTest : public LibraryTest {
protected:
    // A function value registered in the instance (which owns it) under `name`.
    Value lambda(const std::string& name, int arity, LambdaFunction::body_t body) {
        new LambdaFunction(&genv, name, arity, std::move(body));
        return FctValue(function(name));
    }
    Value builtin(const std::string& name) { return FctValue(function(name)); }
};

} // namespace ct
