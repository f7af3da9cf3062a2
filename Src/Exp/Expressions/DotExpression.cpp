/*
 * Copies, prints, orders and compiles accesses to a variable of a running instance, and turns the
 * parser's e.id and e.id(args) into a node. The passes over a DotExpression go on to its head and
 * leave the variable's name alone; without a head they do nothing. DotBloc holds its block as
 * text, so it has no sub-expression to visit. MakeDotExpression first takes ownership of its
 * operands, then chooses an infix call, a method call or a tempo attribute, and hands the operands
 * over only once no refusal is possible.
 */
#include "Exp/Expressions/DotExpression.h"

#include "Base/Error.h"
#include "Base/SharedPtr.h"
#include "Exp/Compilation/TypEnv.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/Environment.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Expressions/CallExpression.h"
#include "Exp/Expressions/MethodCall.h"
#include "Exp/Expressions/TempoVarAttributes.h"
#include "Exp/Values/Values.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

// Bytes decide over the common length, and the lengths only when those bytes are equal: "ab"
// against "abc" gives 2 - 3 = -1, while "b" against "abc" is already positive at the first byte.
long compare_text(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    if (const int c = std::memcmp(a.data(), b.data(), n)) return c;
    return static_cast<long>(a.size()) - static_cast<long>(b.size());
}

// Every refusal of the builder ends here after its own report, so the parser still receives a node
// it can own; without a core there is no score to count the error in.
Expression* refused(corvala_core* core) {
    if (core) core_add_syntax_error(core);
    return new UndefValue();
}

} // namespace

// ---- DotExpression ----

DotExpression::DotExpression(corvala_core* core_, Expression* h, const std::string& name_,
                             const yy::location& loc)
    : Var(core_, name_, loc), head(h) {}

// `head` is an owning pointer, so the copy needs a head of its own: sharing it would delete it
// twice.
DotExpression::DotExpression(const DotExpression& o) : Var(o), head(clone_part(o.head)) {}

DotExpression* DotExpression::clone() const {
    return new DotExpression(*this);
}

void DotExpression::adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                                     const std::vector<std::string>& locals) {
    if (head) head->adjust_parameter(f, params, locals);
}
// Renaming $x to $y in $x.$x changes the head only, because the name after the dot belongs to the
// instance and not to the scope being renamed.
void DotExpression::change_var_name(const std::string& o, const std::string& n) {
    if (head) head->change_var_name(o, n);
}
void DotExpression::get_variables(std::set<const Var*, VarPtrLess>& vars) const {
    if (head) head->get_variables(vars);
}
void DotExpression::get_free_variables(std::set<const Var*, VarPtrLess>& vars) const {
    if (head) head->get_free_variables(vars);
}
void DotExpression::set_env(Environment* env, const std::list<std::string>& locals, int level_) {
    if (head) head->set_env(env, locals, level_);
}
void DotExpression::set_ambiant_action(const Action* a) {
    if (head) head->set_ambiant_action(a);
}
void DotExpression::compute_and_propage(const std::bitset<32>& tracks, Score* score) const {
    if (head) head->compute_and_propage(tracks, score);
}
// A missing head has nothing to check and counts as valid.
bool DotExpression::check_variable_environment() const {
    return !head || head->check_variable_environment();
}

std::ostream& DotExpression::show(std::ostream& os, int) const {
    if (head) head->show(os, 30);
    return os << "." << name;
}

// Inside a compiled method the slots of the object are known by their signature: the
// method's own instance is read through `this_obj`, another instance (an exe the code
// holds) through its exe.
bool DotExpression::compil(std::ostream& os, TypEnv& env, Tabulation t, int) const {
    const auto* v = dynamic_cast<const Var*>(head.get());
    const ctype_t slot_type = env[name];
    const long slot = env.slot_index(name);
    // The slot test comes first, so the type is consulted only for a name that has a slot. Slots
    // holding a function or an exe are left out and end in the error below.
    const bool typed_slot = slot >= 0 && !slot_type->is_error() && slot_type->is_scalar() &&
                            !slot_type->is_fct() && slot_type->kind() != ExeValue::TAG;
    const bool exe_head = v && env.exist(v->name) && env[v->name]->kind() == ExeValue::TAG;
    // Must precede the next case, whose condition this one also meets: the method's own instance
    // is at hand as `this_obj` and needs no access through an exe.
    if (typed_slot && v && v->name == "$THISOBJ" && exe_head) {
        os << "corvala_compiled_var_access<" << slot_type->cname() << ">::get(this_obj, " << slot
           << ")";
        return true;
    }
    if (typed_slot && exe_head) {
        // The core's address is written as a literal into the generated text, which therefore
        // holds only in this process and while that core lives.
        os << "corvala_compiled_obj_access<" << slot_type->cname() << ">((corvala_core*)"
           << static_cast<const void*>(core) << ", ";
        // The head writes its own code as the middle argument. When it fails, `os` already holds
        // part of the access, so the caller must discard the text on false.
        const bool ok = head->compil(os, env, t, 0);
        os << ", " << slot << ")";
        return ok;
    }
    // The head is printed to a separate buffer for the message; this path leaves `os` untouched.
    std::ostringstream printed;
    if (head) head->show(printed, 0);
    CORVALA_ERROR("compilation: arbitrary dot expression not yet implemented (type missing for %s)",
                  printed.str().c_str());
    error_location(scloc());
    return false;
}

const Expression::_etag_t* DotExpression::etag() const {
    static const _etag_t* t = register_etag(ETAG_DotExpression, "DotExpression");
    return t;
}

long DotExpression::compare_with(const Expression* other) const {
    const auto* o = static_cast<const DotExpression*>(other);
    if (const long c = compare_text(name, o->name)) return c;
    // Reached only for equal names. An access without a head sorts before one with a head, and two
    // without are equal, which keeps the order antisymmetric.
    if (!head || !o->head) return head ? 1 : (o->head ? -1 : 0);
    return head->compare(*o->head);
}

// ---- DotBloc ----

DotBloc::DotBloc(corvala_core* core_, const std::string& b, const std::string& name_,
                 const yy::location& loc)
    : Var(core_, name_, loc), bloc(b) {
    dynamic = true;
}

DotBloc* DotBloc::clone() const {
    return new DotBloc(*this);
}

std::ostream& DotBloc::show(std::ostream& os, int precedence) const {
    os << bloc << "::";
    return Var::show(os, precedence);
}

const Expression::_etag_t* DotBloc::etag() const {
    static const _etag_t* t = register_etag(ETAG_DotBloc, "DotBloc");
    return t;
}

long DotBloc::compare_with(const Expression* other) const {
    return compare_text(bloc, static_cast<const DotBloc*>(other)->bloc);
}

// ---- the builder ----

Expression* MakeDotExpression(corvala_core* core, Expression* lhs, const std::string& id,
                              std::list<std::pair<std::string*, Expression*>>* args,
                              const yy::location& loc) {
    // Owned from here on, so that every refusal frees the head and all the arguments.
    Owned<Expression> head(lhs);
    OwnedExpressions parts;
    if (args)
        for (const auto& [label, e] : *args)
            parts.push_back(e);
    if (args) {
        // The receiver goes first in both lists, as element 0 of the positional arguments and as
        // an unlabeled call argument.
        std::vector<Expression*> positional{lhs};
        MethodCall::labeled_list_t labeled;
        CallExpression::arg_list_t call_args{{nullptr, lhs}};
        int position = 1;
        for (const auto& [label, e] : *args) {
            if (label) {
                labeled.emplace_back(*label, e);
            } else if (!labeled.empty()) {
                // Positions count labeled arguments too, from 1 and without the receiver: in e.m(a
                // = 1, 2) the label moves `position` to 2, and the error names position 2.
                CORVALA_ERROR("Bad method call: all unlabeled parameters must appear at the "
                              "begining of the parameter list (error at position %i)",
                              position);
                error_location(loc);
                return refused(core);
            } else {
                positional.push_back(e);
            }
            call_args.emplace_back(label, e);
            ++position;
        }
        if (!id.empty() && id[0] == '@') {
            ScoreEnvironment* genv = env_from(core);
            // The function is looked up during the parse, so it must be defined earlier in the
            // score than its infix call.
            const FunctionDefinition* f = genv ? genv->get_function(id) : nullptr;
            if (!f) {
                CORVALA_ERROR("Bad infix function call: '%s' must be defined before an infix call",
                              id.c_str());
                error_location(loc);
                return refused(core);
            }
            (void)head.release();
            (void)parts.release();
            // x.@f(y) becomes @f(x, y). The owners above have let go first, since the call now
            // owns the same expressions and they would otherwise be freed twice.
            return CallExpression::make(core, new FctValue(f), call_args, loc);
        }
        (void)head.release();
        (void)parts.release();
        return new MethodCall(core, id, std::move(positional), labeled, loc);
    }
    const auto& params = TempoVarAttributes::name2param();
    const auto found = params.find(id);
    // Only the variable's name is passed on, so `head` still owns the operand and frees it on
    // return.
    if (const Var* v = dyn_cast<Var>(lhs); v && found != params.end())
        return new TempoVarAttributes(core, v->name, found->second, loc);
    CORVALA_ERROR("Expression 'exp.id' without an argument list refers to a method and is not "
                  "currently implemented. Use a lambda or add an empty parameter list to apply it");
    std::ostringstream text;
    if (lhs) lhs->show(text, 0);
    text << "." << id;
    const std::string where = text.str();
    error_location(where.c_str(), loc);
    return refused(core);
}
