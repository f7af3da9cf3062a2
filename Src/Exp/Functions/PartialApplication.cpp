// Partial applications and forward references.
#include "Exp/Functions/PartialApplication.h"
#include "Base/ExecutionState.h"

#include "Base/Error.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Expressions/CallExpression.h"
#include "Exp/Functions/UserFunction.h"

#include <memory>
#include <mutex>

const char* const PartiallyAppliedFunction::paf_name = "partially_applied_function";

namespace {

// These fields are copied once, so later changes in the target are not followed. The constructors
// call the target's `nb_args` first, which gives a forward reference the chance to resolve and
// update `evaluable_at_load` before it is copied.
void copy_identity(FunctionDefinition& self, const FunctionDefinition& target) {
    self.env = target.env;
    self.cpu_index = target.cpu_index;
    self.cpu_domain = target.cpu_domain;
    self.evaluable_at_load = target.evaluable_at_load;
}

} // namespace

// Binds the pack to the leading positions: two arguments given to a target of five leave an arity
// of 3. Only the address of the target is kept, so the target must outlive this object.
PartiallyAppliedFunction::PartiallyAppliedFunction(const FunctionDefinition& t,
                                                   const _param_t& pack, const yy::location& loc)
    : FunctionDefinition(paf_name, t.nb_args() - static_cast<long>(pack.size()), loc), target(&t) {
    copy_identity(*this, t);
    // An unresolved forward reference answers -1, which would become a huge size if cast directly;
    // it counts as 0 here, and `args` then takes the size of the pack.
    const size_t n = t.nb_args() > 0 ? static_cast<size_t>(t.nb_args()) : 0;
    args.resize(std::max(n, pack.size()));
    for (size_t i = 0; i < pack.size(); ++i) {
        args[i] = pack[i];
        // The mask is only set for positions 0 to 63, whereas `nb_bound` counts the whole pack.
        if (i < 64) bound.set(i);
    }
    nb_bound = pack.size();
}

// Here the pack is already laid out by position and may have holes; `given` tells which slots are
// real. With slots 0 and 2 marked in a pack of four, `nb_bound` is 2 although `args` holds four
// values.
PartiallyAppliedFunction::PartiallyAppliedFunction(const FunctionDefinition& t,
                                                   const _param_t& pack, const arg_mask_t& given,
                                                   const yy::location& loc)
    : FunctionDefinition(paf_name, t.nb_args() - static_cast<long>(given.count()), loc), target(&t),
      args(pack.values(), pack.values() + pack.size()), nb_bound(given.count()), bound(given) {
    copy_identity(*this, t);
}

// Binds nothing yet. A null target is accepted: the arity is then 0, and the methods below test
// for it before using the target.
PartiallyAppliedFunction::PartiallyAppliedFunction(const FunctionDefinition* t)
    : FunctionDefinition(paf_name, t ? t->nb_args() : 0, noloc), target(t) {
    if (!t) return;
    copy_identity(*this, *t);
    if (t->nb_args() > 0) args.resize(static_cast<size_t>(t->nb_args()));
}

// Merges the held and the further arguments in a local copy, so this object stays unchanged and
// can be applied again. For a target of three with position 0 bound, one more argument gives a
// partial application of arity 1, and two more call the target.
Value PartiallyAppliedFunction::complete_and_apply(_param_t& further,
                                                   const arg_mask_t* given) const {
    local_pack<> fresh(args.size());
    for (size_t i = 0; i < args.size(); ++i)
        (*fresh)[i] = args[i];
    arg_mask_t mask = bound;
    const bool full =
        given ? complete(*fresh, mask, further, *given) : complete(*fresh, mask, further);
    // The new object refers to the target itself, not to this partial application, so applying in
    // several steps does not build a chain.
    if (!full)
        return PafValue(std::make_shared<PartiallyAppliedFunction>(*target, *fresh, mask, noloc));
    if (given) return target->apply(*fresh);
    // A return in the target's body may arrive as an exception; the value it carries is then the
    // result of the application.
    try {
        return target->apply(*fresh);
    } catch (UserFunctionReturn& r) {
        return std::move(r.value);
    }
}

Value PartiallyAppliedFunction::apply(_param_t& further) const {
    check_interruption();
    if (!target) return Value();
    // Both tests are needed: a negative arity cast to `size_t` is huge and passes the first one,
    // so the second rejects it. With an arity of 3 and two arguments bound, two further ones are
    // refused, since 3 < 4.
    if (static_cast<size_t>(target->nb_args()) < further.size() + nb_bound ||
        target->nb_args() < 0) {
        CORVALA_ERROR("Too much argument provided to partially applied function %s",
                      target->name().c_str());
        error_location(def_location);
        ExecutionState::current().application_in_error = true;
        return Value();
    }
    return complete_and_apply(further, nullptr);
}

Value PartiallyAppliedFunction::apply(_param_t& further, const arg_mask_t& given) const {
    check_interruption();
    if (!target) return Value();
    return complete_and_apply(further, &given);
}

// Translates the target's position into a rank among the free ones. With 0 and 2 bound, target
// position 3 becomes 1, since only position 1 is free before it; position 2 gives -2, meaning
// already bound. Negative answers of the target pass through.
int PartiallyAppliedFunction::argpos(UniqueIdentifier id) const {
    if (!target) return -1;
    const int p = target->argpos(id);
    if (p < 0) return p;
    if (p < 64 && bound.test(p)) return -2;
    int rank = 0;
    for (int i = 0; i < p && i < 64; ++i)
        if (!bound.test(i)) ++rank;
    return rank;
}

// Goes the other way from `argpos`: the rank `i` among the free positions is turned back into a
// position of the target, whose label is returned.
const std::string* PartiallyAppliedFunction::label(int i) const {
    if (!target) return nullptr;
    int pos = get_free_index(static_cast<int>(args.size()), bound, i);
    return pos < 0 ? nullptr : target->label(pos);
}

// Lists only the bound arguments, labelled where the target has labels: with 0 and 2 bound, a
// target `f` shows as `f(a = 1, c = 3)`.
std::ostream& PartiallyAppliedFunction::show(std::ostream& os) const {
    if (!target) return os << paf_name;
    os << target->name();
    if (nb_bound == 0) return os;
    os << "(";
    bool first = true;
    for (size_t i = 0; i < args.size() && i < 64; ++i) {
        if (!bound.test(i)) continue;
        if (!first) os << ", ";
        first = false;
        if (const std::string* l = target->label(static_cast<int>(i))) os << *l << " = ";
        args[i]->show(os);
    }
    return os << ")";
}

// A lambda of the free positions calling the target with the bound arguments first. Its
// parameters are typed "auto" and its call returned, so that the lambda is C++ that
// compiles and answers the target's result; the target is named as generated code names
// a function value.
bool PartiallyAppliedFunction::compil(std::ostream& os, TypEnv& env, Tabulation t, int) const {
    if (!target) {
        CORVALA_INTERNAL_ERROR();
        return false;
    }
    // The code below takes the first `nb_bound` slots as the bound ones. With 0 and 2 bound, it
    // would write the empty slot 1 as an argument, so such masks are refused.
    if (check_contiguity(bound) != static_cast<int>(nb_bound)) {
        CORVALA_ERROR("compilation: non contiguous PartiallyAppliedFunction not yet implemented");
        error_location(def_location);
        return false;
    }
    os << "([](";
    // Parameters are numbered by target position: with one of three arguments bound, the text is
    // `([](auto x1, auto x2){ return f(arg, x1, x2); })`.
    for (size_t i = nb_bound; i < args.size(); ++i)
        os << (i > nb_bound ? ", " : "") << "auto x" << i;
    os << "){ return ";
    bool ok = FctValue(target).compil(os, env, t, 0);
    os << "(";
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) os << ", ";
        // `compil` stands left of `&&` so that it still runs after an earlier failure and the
        // output keeps its shape.
        if (i < nb_bound)
            ok = args[i]->compil(os, env, t, 0) && ok;
        else
            os << "x" << i;
    }
    os << "); })";
    return ok;
}

// ---------------------------------------------------------------------------------------
// Forward references
// ---------------------------------------------------------------------------------------

ForwardFunction::ForwardFunction(ScoreEnvironment* env_, const std::string& name,
                                 UniqueIdentifier domain, const yy::location& loc)
    : FunctionDefinition(name, -1, loc) {
    env = env_;
    cpu(domain, env_);
}

// Only success is remembered: a failed lookup is tried again on the next call, so a function
// defined meanwhile is found, while a resolved reference stays with its first definition. `report`
// only decides whether a failure is announced.
const FunctionDefinition* ForwardFunction::do_resolve(bool report) const {
    if (resolved) return resolved;
    const FunctionDefinition* f = env ? env->get_function(name_id, cpu_domain) : nullptr;
    // A lookup that returned this very object would make every delegating method call itself
    // without end.
    if (f && f != this) {
        resolved = f;
        auto* self = const_cast<ForwardFunction*>(this);
        self->evaluable_at_load = f->evaluable_at_load;
        self->arity = f->nb_args();
        return f;
    }
    if (report) {
        const std::string domain =
            cpu_domain.is_none() ? std::string("default") : uid2string(cpu_domain);
        CORVALA_ERROR("Unknown function '%s' in cpu domain '%s'", name_text.c_str(),
                      domain.c_str());
        error_location(def_location);
        // This wider search only feeds the warning; a function found in another domain does not
        // resolve the reference.
        if (const FunctionDefinition* other =
                env ? env->get_function_all_domain(name_id) : nullptr) {
            const std::string where =
                other->domain().is_none() ? std::string("default") : uid2string(other->domain());
            CORVALA_WARNING("but this function exists in domain '%s' (as non-reentrant)",
                            where.c_str());
        }
    }
    return nullptr;
}

std::ostream& ForwardFunction::show(std::ostream& os) const {
    if (const FunctionDefinition* f = do_resolve(false)) return f->show(os);
    return os << name_text;
}

// While unresolved, a name such as "foo_compiled" borrows the arity of "foo", without being
// resolved to it. Otherwise the failure is reported and -1 returned, which a positional partial
// application refuses.
int ForwardFunction::nb_args() const {
    if (do_resolve(false)) return static_cast<int>(arity);
    static const std::string suffix = "_compiled";
    if (name_text.size() > suffix.size() &&
        name_text.compare(name_text.size() - suffix.size(), suffix.size(), suffix) == 0 && env) {
        std::string base = name_text.substr(0, name_text.size() - suffix.size());
        if (const FunctionDefinition* f = env->get_function(base)) return f->nb_args();
    }
    do_resolve(true);
    return -1;
}

Value ForwardFunction::apply(_param_t& args) const {
    const FunctionDefinition* f = do_resolve(true);
    return f ? f->apply(args) : Value();
}

Value ForwardFunction::apply(_param_t& args, const arg_mask_t& given) const {
    const FunctionDefinition* f = do_resolve(true);
    return f ? f->apply(args, given) : Value();
}

// Queries like this one resolve quietly and fall back on a neutral answer, since asking about a
// function not yet defined is no error; `apply` is where the failure is reported.
int ForwardFunction::argpos(UniqueIdentifier id) const {
    const FunctionDefinition* f = do_resolve(false);
    return f ? f->argpos(id) : -1;
}

const std::string* ForwardFunction::label(int i) const {
    const FunctionDefinition* f = do_resolve(false);
    return f ? f->label(i) : nullptr;
}

int ForwardFunction::nb_defaults() const {
    const FunctionDefinition* f = do_resolve(false);
    return f ? f->nb_defaults() : 0;
}

Expression* ForwardFunction::default_val(int i) const {
    const FunctionDefinition* f = do_resolve(false);
    return f ? f->default_val(i) : nullptr;
}

bool ForwardFunction::is_user_defined() const {
    const FunctionDefinition* f = do_resolve(false);
    return f ? f->is_user_defined() : false;
}

// ---------------------------------------------------------------------------------------
// Function values from names
// ---------------------------------------------------------------------------------------

namespace {

// Forward references belong to no table: the environment of the core keeps them (the
// process, when there is no core).
const FunctionDefinition* keep_forward(ScoreEnvironment* e, ForwardFunction* f) {
    if (e) {
        e->adopt_function(f);
        return f;
    }
    static std::mutex lock;
    // The vector is allocated and never deleted, so the references it owns remain valid for
    // function values still alive during the shutdown of the process.
    static auto* kept = new std::vector<std::unique_ptr<ForwardFunction>>;
    std::lock_guard<std::mutex> hold(lock);
    kept->emplace_back(f);
    return f;
}

} // namespace

// The forward reference takes the cpu domain current at this moment, so its later lookup does not
// depend on the domain in force when it is applied.
Expression* get_functional_value_from_name(corvala_core* core, const std::string& name,
                                           const yy::location& loc) {
    ScoreEnvironment* e = env_from(core);
    if (const FunctionDefinition* f = e ? e->get_function(name) : nullptr) return new FctValue(f);
    return new FctValue(
        keep_forward(e, new ForwardFunction(e, name, FunctionDefinition::current_cpu_domain, loc)));
}

Expression* get_functional_value_from_name(corvala_core* core, const std::string& name,
                                           UniqueIdentifier domain, const yy::location& loc) {
    ScoreEnvironment* e = env_from(core);
    // Only the requested domain is searched; a function of that name living elsewhere still leads
    // to a forward reference.
    if (const FunctionDefinition* f = e ? e->get_function(unique_id(name), domain) : nullptr)
        return new FctValue(f);
    return new FctValue(keep_forward(e, new ForwardFunction(e, name, domain, loc)));
}
