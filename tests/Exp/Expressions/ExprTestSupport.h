// Builders and stand-in nodes shared by the expression tests.
#pragma once

#include "Exp/Values/ValueTestSupport.h"

#include "Base/Error.h"
#include "Exp/Expressions/Expression.h"
#include "Exp/Expressions/OperatorExpression.h"
#include "Platform/Max/ext_console.h"
#include "Support/Reports.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace et {

using namespace vt;

// A variable: dynamic, reads a value the test can change, counts its evaluations and the
// environments it is bound to. Prints "$name"; its C++ text is "name".
struct TestVar : NonConstantExpression {
    explicit TestVar(std::string n, Value v = Value())
        : NonConstantExpression(noloc), name(std::move(n)), value(std::make_shared<Value>(v)),
          evaluations(std::make_shared<int>(0)), bindings(std::make_shared<int>(0)) {}

    TestVar* clone() const override { return new TestVar(*this); }
    Value eval() const override {
        ++*evaluations;
        return *value;
    }
    void set_env(Environment*, const std::list<std::string>&, int level) override {
        ++*bindings;
        last_level = level;
    }
    bool check_variable_environment() const override { return name != "$unbound"; }
    bool compil(std::ostream& os, TypEnv&, Tabulation, int) const override {
        os << name.substr(1);
        return name != "$uncompilable";
    }
    std::ostream& show(std::ostream& os, int) const override { return os << name; }
    const _etag_t* etag() const override {
        static const _etag_t* t = register_etag(ETAG_Var, "TestVar");
        return t;
    }
    long compare_with(const Expression* other) const override {
        return name.compare(static_cast<const TestVar*>(other)->name);
    }

    std::string name;
    std::shared_ptr<Value> value;
    std::shared_ptr<int> evaluations;
    std::shared_ptr<int> bindings;
    mutable int last_level = 0;
};

// A node whose value is fixed once the score is read (variability 1).
struct ScoreKnown : NonConstantExpression {
    explicit ScoreKnown(Value v) : NonConstantExpression(noloc), value(std::move(v)) {}
    ScoreKnown* clone() const override { return new ScoreKnown(*this); }
    Value eval() const override { return value; }
    std::pair<variability_t, Value> eval_in_score() const override {
        return {VARIABILITY_SCORE, value};
    }
    void set_env(Environment*, const std::list<std::string>&, int) override {}
    std::ostream& show(std::ostream& os, int) const override { return os << "label.align"; }
    const _etag_t* etag() const override {
        static const _etag_t* t = register_etag(ETAG_Anchor, "ScoreKnown");
        return t;
    }
    long compare_with(const Expression*) const override { return 0; }
    Value value;
};

inline yy::location at_line(int line, int begin, int end) {
    static const std::string file = "score.txt";
    yy::location loc(&file, line, begin);
    loc.end.column = end;
    return loc;
}

inline Expression* var(const std::string& name, Value v = Value()) {
    return new TestVar(name, std::move(v));
}
inline Expression* lit(long x) {
    return new IntValue(x);
}
inline Expression* lit(double x) {
    return new FloatValue(x);
}
inline Expression* bin(e_binop op, Expression* a, Expression* b) {
    return new BinaryExpression(noloc, op, a, b);
}
inline Expression* un(e_monop op, Expression* a) {
    return new UnaryExpression(noloc, op, a);
}

inline std::string printed(const Expression& e, int precedence = 0) {
    std::ostringstream os;
    e.show(os, precedence);
    return os.str();
}

// The kind and exact text of a value: equal for two values that are the same.
inline std::string described(const TaggedValue& v) {
    return std::string(v.kindname()) + " " + show_exact(v);
}

// Error lines that are not internal-error reports.
inline std::vector<std::string> errors(const host_console::Capture& c) {
    return reports::user_errors(c);
}

inline std::size_t internal_errors(const host_console::Capture& c) {
    return reports::internal_errors(c);
}

// Warnings posted on the global console.
inline std::vector<std::string> warnings(const host_console::Capture& c) {
    return reports::warnings(c);
}

} // namespace et
