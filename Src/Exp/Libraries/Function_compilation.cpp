// The built-in functions that reach the run-time compiler: "@compilation" compiles the
// score functions a signature names, "@typecheck" tells whether a value has a C type.
#include "Base/Error.h"
#include "Exp/Compilation/cType.h"
#include "Exp/Environment/GlobalEnvironment.h"
#include "Exp/Functions/Function.h"
#include "Exp/Functions/LibraryInstallers.h"
#include "Exp/Values/Values.h"

namespace {

class Compilation : public PredefinedFunction {
public:
    explicit Compilation(GlobalEnvironment* env) : PredefinedFunction(env, "@compilation", 1) {}
    Value apply(_param_t& args) const override {
        // A wrong count is a failed compilation, not an unknown answer.
        if (bad_arg_number(args)) return BoolValue(false);
        return BoolValue(env && env->compil(args[0].forget()));
    }
};

class TypeCheck : public PredefinedFunction {
public:
    explicit TypeCheck(GlobalEnvironment* env) : PredefinedFunction(env, "@typecheck", 2) {}
    Value apply(_param_t& args) const override {
        if (bad_arg_number(args)) return Value();
        const ctype_t t = cType::build(args[0].forget());
        if (t->is_error()) return Value();
        return BoolValue(t->check(args[1].forget()));
    }
};

} // namespace

void install_predefined_compilation_function(GlobalEnvironment* env) {
    new Compilation(env);
    new TypeCheck(env);
}
