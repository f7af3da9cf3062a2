// Functions a score declares as living outside it: a C function given by its signature
// and the library that holds it, and a library whose entry point defines functions in the
// instance (`LibraryFunction`). Both are loaded only from a folder the user allowed
// ("CORVALA_LIBRARY_PATH").
#pragma once

#include "Exp/Functions/Function.h"

#include <string>
#include <vector>

class GlobalEnvironment;

class ScoreExternalFunction : public ExternalFunction {
public:
    // Registers in `env`; takes the type expressions.
    ScoreExternalFunction(ScoreEnvironment* env, const std::string& name,
                          std::vector<Expression*> argument_types, Expression* result_type,
                          std::string code, std::string library, const yy::location& loc);
    ~ScoreExternalFunction() override;

    Value apply(_param_t& args) const override;
    using FunctionDefinition::show;
    // "@external_fun", as every external function.
    std::ostream& show(std::ostream& os) const override;
    // The declaration that reads back as this function, for listings.
    std::ostream& show_declaration(std::ostream& os) const;
    bool declared_in_score() const override { return true; }
    bool link_for_generated_code() const override;

    const std::vector<Expression*>& argument_types() const { return argument_types_; }
    const Expression* result_type() const { return result_type_; }
    const std::string& code() const { return code_; }

private:
    std::vector<Expression*> argument_types_;
    Expression* result_type_;
    std::string code_;
    std::string library_;
    bool types_valid_ = false;
    mutable bool link_tried_ = false;
};

// A C function that a library loaded by `DynamicLinkLib` defined in the instance through
// the library interface (corvala_library.h): linked from the start, never unlinked (its
// library stays loaded until the process ends).
class LibraryFunction : public ExternalFunction {
public:
    // Registers in `env`.
    LibraryFunction(ScoreEnvironment* env, const std::string& name,
                    std::vector<SharedPtr<const cType>> argument_types,
                    SharedPtr<const cType> result_type, wrapped_t wrapped, void* c_function);
    // Like a C function a score declares, it may answer a tab it keeps or was given.
    bool declared_in_score() const override { return true; }
};

// A library of external functions a score declares with `@external_def @name = "file"`.
// It is loaded when the declaration is read; its entry point defines its functions in the
// instance then. It is not a function of the score: the object only stands for the loaded
// library, which stays loaded, with its object, until the process ends.
class DynamicLinkLib : public ARoot {
public:
    // What the entry point defined: each function with the one its name designated before.
    struct Defined {
        const FunctionDefinition* added;
        const FunctionDefinition* replaced;
    };

    // Loads `path` (as resolved by the caller: nothing is searched for) and calls its entry
    // point with `env`; every failure is reported. The object then belongs to the set of
    // loaded libraries when the file loaded, and must be deleted by the caller otherwise.
    DynamicLinkLib(ScoreEnvironment* env, const std::string& name, const std::string& path);
    ~DynamicLinkLib() override;
    DynamicLinkLib(const DynamicLinkLib&) = delete;
    DynamicLinkLib& operator=(const DynamicLinkLib&) = delete;

    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;

    bool loaded() const { return handle_ != nullptr; }
    const std::string& name() const { return lib_name_; }
    const std::string& path() const { return lib_path_; }
    const std::vector<Defined>& defined() const { return defined_; }

    // The libraries loaded in the process, in load order.
    static std::vector<const DynamicLinkLib*> loaded_libraries();

    // The interface handed to libraries (corvala_library.h).
    static int define_function(GlobalEnvironment* handle, const char* name, int count,
                               const char* const* argument_types, const char* result_type,
                               void* (*wrapped)(void**), void* c_function) noexcept;

private:
    void* handle_ = nullptr;
    std::string lib_name_;
    std::string lib_path_;
    ScoreEnvironment* env_;
    std::vector<Defined> defined_;
};
