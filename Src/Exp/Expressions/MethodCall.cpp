/*
 * Construction, printing and C++ generation for calls written with a receiver before a dot. The
 * constructor lays out one argument list, with the receiver first and the labeled arguments last,
 * and derives from the name the identifier by which methods are looked up. Generation resolves the
 * name to a single function or method and writes it applied to the whole list; a name with no
 * match, or with several, is reported and refused.
 */
#include "Exp/Expressions/MethodCall.h"

#include "Base/Error.h"
#include "Exp/Compilation/TypEnv.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Functions/Function.h"
#include "Exp/Values/Values.h"
#include "Tree/Proc.h"

#include <sstream>

namespace {

constexpr int receiver_precedence = 49;

// "@m" and "m" both give "m", so either spelling leads to the same method_id; an empty name stays
// empty.
std::string without_at(const std::string& name) {
    return !name.empty() && name[0] == '@' ? name.substr(1) : name;
}

} // namespace

// Labeled expressions are appended in the order labels_of lists their names: a receiver, one plain
// argument and one labeled x give three arguments and the single label x, which belongs to the
// last.
std::vector<Expression*> MethodCall::all_args(std::vector<Expression*> args,
                                              const labeled_list_t& labeled) {
    for (const auto& [label, e] : labeled)
        args.push_back(e);
    return args;
}

std::vector<std::string> MethodCall::labels_of(const labeled_list_t& labeled) {
    std::vector<std::string> labels;
    for (const auto& l : labeled)
        labels.push_back(l.first);
    return labels;
}

MethodCall::MethodCall(corvala_core* core, const std::string& name_, std::vector<Expression*> args,
                       const labeled_list_t& labeled, const yy::location& loc)
    : LabeledCallExpression(core, new StringValue(std::make_shared<std::string>(name_)),
                            all_args(std::move(args), labeled), labels_of(labeled), loc),
      method_id(unique_id(without_at(name_))), name(name_) {
    // The receiver is printed before the dot, never again among the arguments.
    prefix_ = false;
}

MethodCall* MethodCall::clone() const {
    return new MethodCall(*this);
}

std::pair<variability_t, Value> MethodCall::eval_in_score() const {
    return {VARIABILITY_DYNAMIC, Value()};
}

std::ostream& MethodCall::show(std::ostream& os, int precedence) const {
    const Expression* receiver = args_.empty() ? nullptr : args_[0];
    if (precedence > receiver_precedence) os << "(";
    if (receiver) receiver->show(os, 0);
    if (precedence > receiver_precedence) os << ")";
    os << "." << name << "(";
    print_args(os);
    return os << ")";
}

bool MethodCall::compil(std::ostream& os, TypEnv& env, Tabulation t, int) const {
    auto refuse = [this](const char* fmt, const char* arg) {
        CORVALA_ERROR(fmt, arg);
        error_location(scloc());
        return false;
    };
    if (!labels.empty()) {
        CORVALA_ERROR("compilation: labeled argument in method application not yet implemented");
        error_location(scloc());
        return false;
    }
    // args_ still begins with the receiver, which so becomes the first argument of the generated
    // call.
    auto write = [&](const FunctionDefinition* g) {
        FctValue(g).compil(os, env, t, 0);
        return ::compil(os, args_, env, "(", ", ", ")");
    };
    const FunctionDefinition* f = get_function(name);
    // A leading "@" asks for the function, so methods of the same name are not searched and cannot
    // make the call ambiguous.
    if (f && named_function()) return write(f);
    // An existing function is itself a candidate: one compiled method of the same name brings the
    // count to 2 and the call is refused.
    int candidates = f ? 1 : 0;
    ProcDefinition* chosen = nullptr;

    const Var* receiver = args_.empty() ? nullptr : dyn_cast<Var>(args_[0]);
    ProcDefinition* current = env.scope();
    // A call on $THISOBJ takes the method of the enclosing definition before any counting, so the
    // same method name in other definitions does not matter.
    if (receiver && receiver->name == "$THISOBJ" && current && current->method(method_id))
        return write(current->method(method_id));

    env.iter_specified_method([&](ProcDefinition* def, UniqueIdentifier m) {
        if (m == method_id) {
            ++candidates;
            chosen = def;
        }
    });
    if (candidates == 0 && env_) {
        for (const auto& [pname, def] : env_->proc_table())
            if (def && def->method(method_id)) {
                ++candidates;
                chosen = def;
            }
        if (candidates == 0)
            return refuse("compilation: %s is not a function nor a method", name.c_str());
    }
    if (candidates >= 2)
        return refuse("compilation: method %s is ambiguous (appears in several compiled obj)",
                      name.c_str());
    // With f set, the count here is exactly 1, so no compiled method shares the name.
    if (f) return write(f);
    const FunctionDefinition* m = chosen ? chosen->method(method_id) : nullptr;
    // Also reached when there is no candidate and env_ is null, since the search of the process
    // table is then skipped.
    if (!m) return refuse("compilation: %s is not a function nor a method", name.c_str());
    return write(m);
}
