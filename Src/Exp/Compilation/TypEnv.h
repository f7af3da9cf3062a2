// The typing environment of one compilation of the run-time compiler: nested scopes of
// named types (innermost last), the functions to compile, the object methods whose
// signature was accepted, and the compiled functions the generated code calls.
#pragma once

#include "Base/Tabulation.h"
#include "Exp/Compilation/cType.h"
#include "Exp/Values/UniqueIdentifier.h"

#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

class Expression;
class ExternalFunction;
class FunctionDefinition;
class ScoreEnvironment;
class ParForExpression;
class ProcDefinition;
class SimpleAssignment;

class TypEnv {
public:
    using env_t = std::map<std::string, ctype_t>;

    // The outermost scope is always open: it holds the functions of the unit.
    explicit TypEnv(const ScoreEnvironment* genv = nullptr) : genv_(genv), scopes_(1) {}
    // Defines each entry of the signature; faults are reported, not kept.
    TypEnv(const ScoreEnvironment* genv, const env_t& signature);

    // Whether the name has a type in some scope.
    bool exist(const std::string& name) const;
    // The type of the name, innermost scope first; the error type when absent.
    ctype_t operator[](const std::string& name) const;
    // Gives the name its type in the innermost scope; a function type also asks for the
    // function to be compiled (unless it is already compiled with that very type), an
    // object type for its methods. False on a fault of an object signature.
    bool define(const std::string& name, ctype_t type);
    // Every entry, in name order; false when any was refused.
    bool define(const env_t& signature);
    // The function to compile with the type, in the outermost scope; false (no message)
    // when its name is taken or it already has a native entry.
    bool define(const FunctionDefinition* f, ctype_t type);
    // A parameter or local of the code being written: only the innermost scope changes.
    void bind(const std::string& name, ctype_t type);

    void push() { scopes_.push_back({}); }
    // The scope of an object's members (see TypEnv.cpp for an unknown object).
    void push(const std::string& obj);
    // A scope for the methods of an object definition whose type is already known.
    void push(const std::string& name, ProcDefinition* def) { scopes_.push_back({name, def, {}}); }
    // The outermost scope stays.
    void pop() {
        if (scopes_.size() > 1) scopes_.pop_back();
    }
    size_t depth() const { return scopes_.size(); }
    // The process or object definition of the innermost named scope, or null.
    ProcDefinition* scope() const;
    // The index of a variable in the frame of that definition's instances; -1 when it has
    // none of that name.
    long slot_index(const std::string& name) const;

    void specify_method(ProcDefinition* def, UniqueIdentifier method);
    void
    iter_specified_method(const std::function<void(ProcDefinition*, UniqueIdentifier)>& f) const;
    // Each function to compile, in name order, with its type.
    void iter_specified_fun(const std::function<void(const std::string&, ctype_t)>& f) const;
    // The C prototypes that open the generated source.
    std::ostream& show_signature(std::ostream& os) const;

    bool nothing_to_compile() const { return to_compile.empty(); }
    const ScoreEnvironment* environment() const { return genv_; }

    std::set<std::string> to_compile;
    // Set while the statements being written end the body of a function with a result:
    // the value of the last one is the function's (see FunctionBodyCompil.cpp).
    bool return_last_value = false;
    // Set while the body of a function that answers a tab is written: each returned value
    // goes through corvala_tab_result, so that the caller owns what it gets.
    bool returns_tab = false;
    // Set while a body whose function can hold its call's frees is written: a local given
    // an element of a tab of tabs then borrows it, and `lent` records that one did, so
    // that the function holds them (corvala_tab_hold in the prelude).
    bool may_lend = false;
    bool lent = false;
    // Set while a tab literal a local takes is written, in such a body: the literal then
    // takes the tabs its locals own, and they borrow them (see TabDefinition::compil).
    bool literal_taken = false;
    // The result type of the function being written, and the tab type an empty tab
    // literal being written is given (see empty_tab_literal): null when the context
    // names none.
    ctype_t result_type;
    ctype_t expected_tab;
    // Set while a forall body is written: the label that ends the iteration, where a
    // return in the body goes.
    std::string iteration_end;
    // The compiled external functions used by the generated code.
    std::set<const ExternalFunction*> external_functions_used;

private:
    struct scope_t {
        std::string name;
        ProcDefinition* def = nullptr;
        env_t types;
    };
    const ScoreEnvironment* genv_;
    std::vector<scope_t> scopes_;
    std::vector<std::pair<ProcDefinition*, UniqueIdentifier>> methods_;
};

// The C type of an expression of generated code: constants, typed variables and
// parameters, operators, calls of typed or compiled functions, tab literals and accesses.
// Otherwise the error type, after the report of the node that could not be typed when
// `report` is set.
ctype_t expression_ctype(const Expression* e, TypEnv& env, bool report);

// Whether `e` is a tab literal without element, folded or not: its C type comes from the
// context (`TypEnv::expected_tab`), as nothing in it names one.
bool is_empty_tab_literal(const Expression* e);

// The C++ text of an empty tab literal of the context's type; without one, the literal's
// typing report, and false.
bool compil_empty_tab(std::ostream& os, const Expression* literal, TypEnv& env);

// The type of the local `name` of a body, from the first of its assignments in `body`
// whose value can be typed; the error type when none can.
ctype_t local_type_from_assignments(const Expression* body, const std::string& name, TypEnv& env);

// Gives `TypEnv::expected_tab` a value while an expression is written.
class ExpectedTab {
public:
    ExpectedTab(TypEnv& env, ctype_t type) : env_(env), saved_(env.expected_tab) {
        env.expected_tab = type && type->is_tab() ? std::move(type) : ctype_t();
    }
    ~ExpectedTab() { env_.expected_tab = saved_; }
    ExpectedTab(const ExpectedTab&) = delete;
    ExpectedTab& operator=(const ExpectedTab&) = delete;

private:
    TypEnv& env_;
    ctype_t saved_;
};

// The type a generated local is declared with: "long" for an integer constant, whose
// "auto" would be a 32-bit int that a sum overflows; "auto" otherwise.
const char* declared_cpp_type(const Expression* init);

// The value `e` that a generated function returns, after "return".
bool compil_returned(std::ostream& os, const Expression* e, TypEnv& env, Tabulation t,
                     int precedence);

// The value `value` given to a generated local, after "=": an element of a tab of tabs or
// another local's tab is lent where the function may hold its call's frees.
bool compil_local_value(std::ostream& os, const Expression* value, TypEnv& env, Tabulation t);

// The first assignment of the local `name` in `e`, in the order the text reads, also in
// the bodies of its foralls; null when there is none. `loops`, when given, gets the
// foralls around it, outermost first.
const SimpleAssignment* first_assignment_in(const Expression* e, const std::string& name,
                                            std::vector<const ParForExpression*>* loops = nullptr);

// Whether the argument `arg` of a call is an element of a tab of tabs that `args`, the
// call's arguments, also pass whole: the callee could free the one through the other.
bool element_of_another_argument(const Expression* arg, const std::vector<Expression*>& args,
                                 TypEnv& env);

// Whether generated C++ text is a tab the expression makes (a corvala_tab_fresh).
bool is_made_tab_text(const std::string& text);

// The type a generated local of type `type` is declared with: a tab local holds its vector
// (corvala_tab_local in the prelude), other types are their C type.
std::string local_cpp_type(const ctype_t& type);

// The type the generated local `name`, first given `value`, is declared with. The local
// keeps the value's type where it is known, so that what reads it later is typed too.
// An empty tab literal takes the type of the local's other assignments in `body`.
std::string declared_local_type(const std::string& name, const Expression* value, TypEnv& env,
                                const Expression* body = nullptr);
