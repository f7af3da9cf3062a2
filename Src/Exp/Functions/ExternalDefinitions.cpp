#include "Exp/Functions/ExternalDefinitions.h"

#include "Base/Error.h"
#include "Exp/Expressions/Expression.h"
#include "Exp/Values/Values.h"

ScoreExternalFunction::ScoreExternalFunction(GlobalEnvironment* env, const std::string& name,
                                             std::vector<Expression*> argument_types,
                                             Expression* result_type, std::string code,
                                             std::string library, const yy::location& loc)
    : ExternalFunction(env, name, static_cast<long>(argument_types.size()), loc),
      argument_types_(std::move(argument_types)), result_type_(result_type), code_(std::move(code)),
      library_(std::move(library)) {}

ScoreExternalFunction::~ScoreExternalFunction() {
    for (Expression* e : argument_types_)
        ARoot::release(nullptr, e);
    ARoot::release(nullptr, result_type_);
}

Value ScoreExternalFunction::apply(_param_t&) const {
    // A call must not pass for a result: without the compiler nothing computes it.
    CORVALA_ERROR("external function %s is not available: it has not been compiled",
                  name().c_str());
    return Value();
}

std::ostream& ScoreExternalFunction::show(std::ostream& os) const {
    os << "@external_def " << name() << "(";
    for (size_t i = 0; i < argument_types_.size(); ++i) {
        if (i) os << ", ";
        if (argument_types_[i]) argument_types_[i]->show(os);
    }
    os << ") -> ";
    if (result_type_) result_type_->show(os);
    os << " = ";
    string_value(code_)->show(os);
    return os << "\n";
}

DynamicLinkLib::DynamicLinkLib(GlobalEnvironment* env, const std::string& name,
                               const std::string& path, const yy::location& loc)
    : FunctionDefinition(env, name, 0, loc), path_(path) {}

Value DynamicLinkLib::apply(_param_t&) const {
    CORVALA_ERROR("external library %s (%s) is not available: its functions have not been linked",
                  name().c_str(), path_.c_str());
    return Value();
}

std::ostream& DynamicLinkLib::show(std::ostream& os) const {
    os << "@external_def " << name() << " = ";
    string_value(path_)->show(os);
    return os << "\n";
}
