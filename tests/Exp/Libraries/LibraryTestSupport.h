// Calls of built-in functions through the instance's function registry, by name and
// with an argument pack, as a score's call applies them.
#pragma once

#include "Exp/Functions/FunctionTestSupport.h"

#include "Exp/Functions/CallArguments.h"
#include "RunTime/Environment/GlobalEnvironment.h"

#include <cmath>
#include <string>
#include <vector>

namespace lt {

using namespace ft;

inline Value I(long v) {
    return IntValue(v);
}
inline Value F(double v) {
    return FloatValue(v);
}
inline Value B(bool v) {
    return BoolValue(v);
}

// Same kind and same printed form; two NaN Floats are the same.
inline bool same(const Value& a, const Value& b) {
    if (a.auto_tag() != b.auto_tag()) return false;
    if (a->is<FloatValue>() && std::isnan(a->get_double())) return std::isnan(b->get_double());
    return show(a) == show(b);
}

class LibraryTest : public FunctionTest {
protected:
    const FunctionDefinition* function(const std::string& name) const {
        return genv.get_function(name);
    }
    // The function applied to the arguments; Undef (and a test failure) when no
    // function has that name.
    Value call(const std::string& name, std::vector<Value> args) {
        const FunctionDefinition* f = function(name);
        EXPECT_NE(f, nullptr) << name;
        if (!f) return Value();
        local_pack<> pack(args.size());
        for (size_t i = 0; i < args.size(); ++i)
            (*pack)[i] = args[i];
        return f->apply(*pack);
    }
    // Every case: its value (kind and printed form) and the number of error reports.
    void check(const std::vector<struct CallCase>& cases);
};

// One row of a table of calls: the function, its arguments, the expected value, and the
// number of error reports the call makes.
struct CallCase {
    std::string function;
    std::vector<Value> args;
    Value expected;
    size_t reports = 0;
};

inline std::string describe(const CallCase& c) {
    std::string text = c.function + "(";
    for (size_t i = 0; i < c.args.size(); ++i)
        text += (i ? ", " : "") + show(c.args[i]);
    return text + ")";
}

inline void LibraryTest::check(const std::vector<CallCase>& cases) {
    for (const CallCase& c : cases) {
        const size_t before = errors().size();
        Value got = call(c.function, c.args);
        EXPECT_TRUE(same(got, c.expected)) << describe(c) << " gave " << show(got) << " ("
                                           << got->kindname() << "), expected " << show(c.expected);
        EXPECT_EQ(errors().size() - before, c.reports) << describe(c);
    }
}

} // namespace lt
