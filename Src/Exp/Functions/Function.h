// Callables of the score language: the abstract base `FunctionDefinition`, the built-in
// base `PredefinedFunction`, the argument-error reports every built-in uses, and the
// CPU-domain interrupt check.
//
// Entry: `FunctionDefinition`. May include: Base, Platform, Dsp and the model (Exp, Tree). Design:
// docs/design/expressions.md.
//
// A function constructed with an environment enters itself in that environment's
// function table, under its name and the CPU domain in force, and leaves it when it is
// destroyed (only if the entry still designates it: a newer definition of the same name
// keeps its entry).
//
// Interruption: the flags belong to each global environment (stopping a domain of one
// object never stops another object's computation), and an application checks its
// domain's flag only on a thread that runs a computation of that very domain
// (`CpuDomainComputation`, CpuDomain.h). So the exception never reaches a thread that
// does not catch it, and a function whose domain could not be registered (index -1)
// never checks.
#pragma once

#include "Base/ARoot.h"
#include "Base/ExecutionState.h"
#include "Base/SharedPtr.h"
#include "Base/Tabulation.h"
#include "Base/location.h"
#include "Exp/Functions/CallArguments.h"
#include "Exp/Values/UniqueIdentifier.h"

#include <bitset>
#include <cstdint>
#include <exception>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

class TypEnv;
class cType;
class ExternalFunction;
class ScoreEnvironment;
class ProcDefinition;
class UserFunction;
class PredefinedFunction;
class ForwardFunction;
class Score;
class Expression;
class corvala_core;

class FunctionDefinition : public ARoot {
public:
    // The exception that unwinds an interrupted CPU-domain computation back to the thread
    // that runs it.
    class EvalInterruption : public std::exception {
    public:
        const char* what() const noexcept override { return "interrupted evaluation"; }
    };

    // Registers in `env` (when given) under the CPU domain in force.
    FunctionDefinition(ScoreEnvironment* env, const std::string& name, long arity,
                       const yy::location& loc);
    // Not registered anywhere (forward references, partial applications, lambdas...).
    FunctionDefinition(const std::string& name, long arity, const yy::location& loc);
    explicit FunctionDefinition(const std::string& name) : FunctionDefinition(name, -1, noloc) {}
    // Every field of `other` but the C name; not registered.
    FunctionDefinition(bool, const FunctionDefinition& other);
    FunctionDefinition(const FunctionDefinition&) = delete;
    FunctionDefinition& operator=(const FunctionDefinition&) = delete;
    ~FunctionDefinition() override;

    // ---- virtual operations, in their order ----
    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;
    virtual const ForwardFunction* is_forward() const { return nullptr; }
    virtual ProcDefinition* is_method_local() const { return nullptr; }
    virtual int nb_args() const { return static_cast<int>(arity); }
    virtual Value apply(_param_t& args) const = 0;
    // For callers that already know the count matches.
    virtual Value unchecked_apply(_param_t& args) const { return apply(args); }
    // Only the positions of `given` hold an argument; the pack has one cell per position.
    virtual Value apply(_param_t& args, const arg_mask_t& given) const;
    virtual int argpos(UniqueIdentifier label) const;
    virtual const std::string* label(int i) const;
    virtual int nb_defaults() const { return 0; }
    virtual Expression* default_val(int) const { return nullptr; }
    virtual bool is_traced() const { return false; }
    virtual bool is_user_defined() const { return false; }
    virtual const UserFunction* user_defined() const { return nullptr; }
    virtual const PredefinedFunction* is_predefined() const { return nullptr; }
    virtual bool compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const;
    virtual const ExternalFunction* as_C_external_function() const { return nullptr; }
    virtual const ExternalFunction* as_wrapped_external_function() const { return nullptr; }
    virtual void register_compiled_form(const ExternalFunction* f);
    virtual const ExternalFunction* compiled_form() const { return nullptr; }
    virtual void compute_and_propage(Score*) const {}
    virtual void compute_and_propage(const std::bitset<32>&, Score*) const {}
    virtual std::string name() const { return name_text; }
    virtual bool check_cpu(UniqueIdentifier) const { return true; }

    // ---- queries ----
    int argpos(const std::string& label_text) const { return argpos(unique_id(label_text)); }
    long get_arity() const { return arity; }
    UniqueIdentifier identifier() const { return name_id; }
    ScoreEnvironment* environment() const { return env; }
    short domain_index() const { return cpu_index; }
    UniqueIdentifier domain() const { return cpu_domain; }
    const yy::location& location() const { return def_location; }
    // Its place among the definitions of its environment (0: made outside one).
    std::uint64_t definition_number() const { return def_number; }
    bool is_evaluable_at_load() const { return evaluable_at_load; }

    // ---- argument-error reports: false when acceptable; else a counted report, the
    // application marked in error, and true (the caller then answers Undef) ----
    bool bad_arg_number(const _param_t& args) const { return bad_arg_number(args.size()); }
    bool bad_arg_number(size_t count) const;
    // `pos` is 0-based and printed 1-based.
    bool bad_arg_type(Kind::tag_t tag, const Value& v, int pos, const char* extra = "") const;
    // K a value kind (IntValue, TabValue...): `pos` printed as given (callers pass 1-based).
    // P a kind predicate (a type with `static bool test(const TaggedValue&)`): the third
    // argument is the expected type's text.
    template <class K>
    bool bad_arg_type(const Value& v, int pos, const char* text = "") const {
        if constexpr (requires { K::TAG; }) {
            if (v->is<K>()) return false;
            report_bad_kind(pos, K::name(), v->kindname(), text);
        } else {
            if (K::test(v.forget())) return false;
            report_bad_type(pos, v->kindname(), text);
        }
        return true;
    }

    // ---- CPU domains ----
    // The domain whose block the thread is reading (0 the default domain). Per thread: two
    // objects may read scores on two threads.
    static thread_local UniqueIdentifier current_cpu_domain;
    static void init_cpu_domain(ScoreEnvironment* env, short index);
    static void set_cpu_interrupt_flag(ScoreEnvironment* env, short index);
    // Flags 1 to 64 of the environment are lowered; flag 0 is not touched.
    static void force_cpu_reset(ScoreEnvironment* env);
    [[noreturn]] void raise_interruption() const;
    // Places the function in a domain (see Function.cpp); answers the domain.
    UniqueIdentifier cpu(UniqueIdentifier domain, ScoreEnvironment* env);
    static short register_cpu(UniqueIdentifier domain, corvala_core* core);

    // Throws EvalInterruption when this thread runs a computation of the function's domain
    // (its `ExecutionState`, set by CpuDomainComputation) and that domain was asked to
    // stop. One comparison when it does not.
    void check_interruption() const {
        const ExecutionState& s = ExecutionState::current();
        if (s.domain_env == env && s.domain_index == cpu_index && env) check_interruption_slow();
    }

protected:
    void report_bad_kind(int pos, const char* expected, const char* got, const char* extra) const;
    void report_bad_type(int pos, const char* got, const char* expected) const;
    void check_interruption_slow() const;

public:
    std::string c_name;
    ScoreEnvironment* env = nullptr;
    long arity = -1;
    short cpu_index = -1;
    bool evaluable_at_load = false;
    std::string name_text;
    UniqueIdentifier name_id;
    UniqueIdentifier cpu_domain;
    yy::location def_location;
    std::uint64_t def_number = 0;
};

// A built-in function. Each library class defines `apply`.
class PredefinedFunction : public FunctionDefinition {
public:
    // label text -> (position, default expression or null).
    using labeled_t = std::map<std::string, std::pair<int, Expression*>>;

    PredefinedFunction(ScoreEnvironment* env, const std::string& name, int arity,
                       bool evaluable_at_load = false, const labeled_t& labeled = {});

    using FunctionDefinition::show;
    std::ostream& show(std::ostream& os) const override;
    int argpos(UniqueIdentifier label) const override;
    const std::string* label(int i) const override;
    int nb_defaults() const override { return static_cast<int>(defaults.size()); }
    Expression* default_val(int i) const override;
    const PredefinedFunction* is_predefined() const override { return this; }

    std::map<UniqueIdentifier, int> labels;
    std::vector<Expression*> defaults;
};

// A function whose body is native code in a shared library: a C function a score
// declares, or the compiled form of a score function (see Compilation/ExternalFunction.cpp).
// Linked once both entries are found; applying it converts the arguments through their C
// types, calls the wrapped entry and converts its result back.
class ExternalFunction : public PredefinedFunction {
public:
    // The wrapped entry: argument addresses in, the address of its result out.
    using wrapped_t = void* (*)(void**);

    // Not linked: a declaration the subclass completes (kept for declared functions whose
    // types are read later).
    ExternalFunction(ScoreEnvironment* env, const std::string& name, long arity,
                     const yy::location& loc);
    // A compiled form: `type` must be a function type; links `library` and registers with
    // `register_with` (when not empty). Not entered in any table: see `publish`.
    ExternalFunction(ScoreEnvironment* env, const std::string& name, SharedPtr<const cType> type,
                     const std::string& library, const std::string& register_with);
    ~ExternalFunction() override;

    // Opens the library (RTLD_LOCAL) and finds both entries.
    bool linking(const std::string& path);
    // Enters the function in its environment's table and registers it with `register_with`.
    void publish(const std::string& register_with);
    bool linked() const { return wrapped_ != nullptr; }

    Value apply(_param_t& args) const override;
    using FunctionDefinition::show;
    std::ostream& show(std::ostream& os) const override;
    std::ostream& show_sig(std::ostream& os) const;
    const ExternalFunction* as_C_external_function() const override {
        return c_entry_ ? this : nullptr;
    }
    const ExternalFunction* as_wrapped_external_function() const override {
        return wrapped_ ? this : nullptr;
    }
    const ExternalFunction* compiled_form() const override { return this; }
    void* c_entry() const { return c_entry_; }
    // Whether a score declared the function, rather than the compiler made it. A declared
    // C function may answer one of the tabs it was given; a compiled one never does.
    virtual bool declared_in_score() const { return false; }
    // Links the function if it waits for its first call to do so; whether its C entry is
    // then known.
    virtual bool link_for_generated_code() const { return c_entry_ != nullptr; }
    // The name generated code calls the C entry by: "f_" and the score function's name for
    // a compiled form, "f_" and the function's own name for a declared one.
    std::string generated_name() const;

    // The C entry last linked under that name ("C_" + base name), or null. Process-wide.
    static void* lookup_c_entry(const std::string& name);

    SharedPtr<const cType> result_type;
    std::vector<SharedPtr<const cType>> argument_types;

protected:
    void* handle_ = nullptr;
    wrapped_t wrapped_ = nullptr;
    void* c_entry_ = nullptr;
};
