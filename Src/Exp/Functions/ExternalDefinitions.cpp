#include "Exp/Functions/ExternalDefinitions.h"

#include "Base/Error.h"
#include "Exp/Compilation/AccessInterface.h"
#include "Exp/Compilation/cType.h"
#include "Exp/Expressions/Expression.h"
#include "Exp/Values/Values.h"

#include <dlfcn.h>
#include <mutex>
#include <vector>

ScoreExternalFunction::ScoreExternalFunction(GlobalEnvironment* env, const std::string& name,
                                             std::vector<Expression*> argument_types,
                                             Expression* result_type, std::string code,
                                             std::string library, const yy::location& loc)
    : ExternalFunction(env, name, static_cast<long>(argument_types.size()), loc),
      argument_types_(std::move(argument_types)), result_type_(result_type), code_(std::move(code)),
      library_(std::move(library)) {
    // The text after "=" names the library that holds the function.
    ExternalFunction::result_type = cType::error();
    if (result_type_) ExternalFunction::result_type = cType::build(result_type_->eval().forget());
    if (ExternalFunction::result_type->is_error()) return;
    int errors = 0;
    for (Expression* e : argument_types_) {
        ExternalFunction::argument_types.push_back(e ? cType::build(e->eval().forget())
                                                     : cType::error());
        if (ExternalFunction::argument_types.back()->is_error()) ++errors;
    }
    types_valid_ = errors == 0;
}

ScoreExternalFunction::~ScoreExternalFunction() {
    for (Expression* e : argument_types_)
        ARoot::release(nullptr, e);
    ARoot::release(nullptr, result_type_);
}

// The library is opened at the first call, not when the score is read: a score may be
// loaded, listed and checked before its library is built, and an unloadable library is
// then reported where it is needed.
Value ScoreExternalFunction::apply(_param_t& args) const {
    link_for_generated_code();
    return ExternalFunction::apply(args);
}

// Compiled code that calls the function needs its C entry before any call.
bool ScoreExternalFunction::link_for_generated_code() const {
    if (!link_tried_ && types_valid_) {
        link_tried_ = true;
        const_cast<ScoreExternalFunction*>(this)->linking(code_);
    }
    return c_entry_ != nullptr;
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

namespace {

// Libraries that loaded stay loaded until the process ends: functions they defined may be
// held by any score of any instance.
struct LoadedLibraries {
    std::mutex lock;
    std::vector<void*> handles;
    ~LoadedLibraries() {
        for (void* h : handles)
            dlclose(h);
    }
};
LoadedLibraries& loaded_libraries() {
    static LoadedLibraries l;
    return l;
}

std::string loader_text() {
    const char* e = dlerror();
    return e ? e : "";
}

} // namespace

DynamicLinkLib::DynamicLinkLib(GlobalEnvironment* env, const std::string& name,
                               const std::string& path, const yy::location& loc)
    : FunctionDefinition(env, name, 0, loc), path_(path) {
    // A score, which a network message can change, may only load code from a folder the
    // user allowed; the library sees none of our symbols nor other libraries' (RTLD_LOCAL).
    if (!library_folder_allowed(path)) {
        CORVALA_ERROR("external function: error %s. Unable to load file %s",
                      "the file is not in a folder allowed for libraries (CORVALA_LIBRARY_PATH)",
                      path.c_str());
        return;
    }
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const std::string why = loader_text();
        CORVALA_ERROR("external function: error %s. Unable to load file %s", why.c_str(),
                      path.c_str());
        return;
    }
    {
        const std::lock_guard<std::mutex> hold(loaded_libraries().lock);
        loaded_libraries().handles.push_back(handle);
    }
    loaded_ = true;
    const std::string entry = "__new_" + (name.empty() ? name : name.substr(1));
    auto init = reinterpret_cast<void (*)(GlobalEnvironment*)>(dlsym(handle, entry.c_str() + 1));
    if (!init) {
        const std::string why = loader_text();
        CORVALA_ERROR("external function: error %s. Unable to find symbol %s in file %s",
                      why.c_str(), entry.c_str(), path.c_str());
        return;
    }
    // The library's code must not unwind through our frames.
    try {
        init(env);
    } catch (...) {
        CORVALA_ERROR("external function: error %s. Unable to find symbol %s in file %s",
                      "its entry point failed", entry.c_str(), path.c_str());
    }
}

Value DynamicLinkLib::apply(_param_t&) const {
    CORVALA_ERROR("external library %s (%s) defines its functions when it is loaded: it is not "
                  "a function",
                  name().c_str(), path_.c_str());
    return Value();
}

std::ostream& DynamicLinkLib::show(std::ostream& os) const {
    os << "@external_def " << name() << " = ";
    string_value(path_)->show(os);
    return os << "\n";
}
