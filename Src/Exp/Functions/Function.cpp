// Function definitions: construction and registration, the masked application, the
// argument-error reports, CPU-domain placement and the interrupt flags.
#include "Exp/Functions/Function.h"
#include "Base/ExecutionState.h"

#include "Base/Error.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Expressions/CallExpression.h"
#include "Exp/Functions/PartialApplication.h"
#include "Exp/Values/Kind.h"
#include "Exp/Values/Values.h"

// Gives callables their common behaviour: entry in an environment's function table, completion of
// a partly filled argument pack, reports on bad arguments, and the CPU domain whose flag can stop
// an application. A definition starts in the domain its thread is reading; with an environment it
// also gets a number and a domain index, and its destructor withdraws it under the same
// identifier. The masked apply adds the defaults a subclass offers through default_val, then runs
// the subclass's full apply or returns a partial application. The reports mark the error in the
// current ExecutionState, while the interrupt flags are kept by the ScoreEnvironment.
thread_local UniqueIdentifier FunctionDefinition::current_cpu_domain;

FunctionDefinition::FunctionDefinition(ScoreEnvironment* env_, const std::string& name, long arity_,
                                       const yy::location& loc)
    : env(env_), arity(arity_), name_text(name), name_id(unique_id(name)),
      cpu_domain(current_cpu_domain), def_location(loc) {
    if (!env) return;
    def_number = env->number_definition();
    // The environment receives this while the derived part is not yet constructed, so a virtual
    // call made on it from there would not reach the subclass.
    cpu_index = env->register_function_domain(name_id, this);
}

// The domain in force is recorded even without an environment; since env is null,
// check_interruption does nothing until cpu() supplies one.
FunctionDefinition::FunctionDefinition(const std::string& name, long arity_,
                                       const yy::location& loc)
    : arity(arity_), name_text(name), name_id(unique_id(name)), cpu_domain(current_cpu_domain),
      def_location(loc) {}

// The unnamed bool sets this overload apart from the deleted copy constructor. The empty c_name
// keeps compil from taking the original's C name for the copy's own.
FunctionDefinition::FunctionDefinition(bool, const FunctionDefinition& o)
    : env(o.env), arity(o.arity), cpu_index(o.cpu_index), evaluable_at_load(o.evaluable_at_load),
      name_text(o.name_text), name_id(o.name_id), cpu_domain(o.cpu_domain),
      def_location(o.def_location), def_number(o.def_number) {}

FunctionDefinition::~FunctionDefinition() {
    // A copy made by the bool constructor also gets here without having been entered; passing this
    // along with the name lets the table tell it from the original. The environment is used here,
    // so it must outlive the function.
    if (env) env->unset_function(name_id, this);
}

std::ostream& FunctionDefinition::show(std::ostream& os) const {
    return ARoot::show(os);
}

// Completes the pack from the defaults when it can. With 3 arguments of which the last has a
// default, a mask holding 0 and 1 gains 2 and the function is applied; a mask holding just 0 ends
// with 2 bits out of 3 and gives a partial application.
Value FunctionDefinition::apply(_param_t& args, const arg_mask_t& given) const {
    check_interruption();
    const int n = nb_args();
    const int d = nb_defaults();
    if (d == 0)
        return PafValue(
            std::make_shared<PartiallyAppliedFunction>(*this, args, given, def_location));
    // Defaults are written to a copy, so the caller's pack keeps its cells as they were.
    local_pack<> copy(args.size());
    for (size_t i = 0; i < args.size(); ++i)
        (*copy)[i] = args[i];
    arg_mask_t mask = given;
    // Defaults belong to the last d positions: n = 5 and d = 2 visits 3 and 4. The bounds test
    // comes before the mask and cell accesses because n can be -1 for a function of open arity.
    for (int i = n - d; i < n; ++i) {
        if (i < 0 || static_cast<size_t>(i) >= args.size() || mask.test(i)) continue;
        // The position counts as filled even when default_val answers null; its cell then holds an
        // empty Value.
        mask.set(i);
        const Expression* e = default_val(i);
        Value v = e ? e->eval() : Value();
        (*copy)[i] = std::move(v);
    }
    if (mask.count() == static_cast<size_t>(n)) return apply(copy.get());
    return PafValue(
        std::make_shared<PartiallyAppliedFunction>(*this, copy.get(), mask, def_location));
}

int FunctionDefinition::argpos(UniqueIdentifier) const {
    return -1;
}

const std::string* FunctionDefinition::label(int) const {
    return nullptr;
}

// A function has C++ text only once it has a compiled form; otherwise the text explains
// in a comment what could not be compiled.
bool FunctionDefinition::compil(std::ostream& os, TypEnv&, Tabulation t, int) const {
    if (compiled_form() || !c_name.empty()) return true;
    const std::string printed = ARoot::show();
    error_location("Function not yet compilable", def_location);
    CORVALA_ERROR("Function %s", name().c_str());
    CORVALA_ERROR("%s", printed.c_str());
    os << t << " /* " << printed << "*/\n";
    return false;
}

void FunctionDefinition::register_compiled_form(const ExternalFunction* f) {
    if (!c_name.empty()) CORVALA_WARNING("Function %s has already been compiled", name().c_str());
    const std::string ext = f ? f->name() : std::string();
    // The first character of the name is replaced by the prefix: @f gives C_f. The empty case is
    // kept apart because substr(1) throws on an empty string.
    c_name = "C_" + (ext.empty() ? ext : ext.substr(1));
}

// ---- argument-error reports ----

bool FunctionDefinition::bad_arg_number(size_t count) const {
    // A negative arity accepts any count. It is tested before the cast, which would turn -1 into a
    // huge size.
    if (arity < 0 || static_cast<size_t>(arity) == count) return false;
    CORVALA_ERROR("%s: bad argument numbers: %ld expected, %zu provided", name().c_str(), arity,
                  count);
    ExecutionState::current().application_in_error = true;
    return true;
}

bool FunctionDefinition::bad_arg_type(Kind::tag_t tag, const Value& v, int pos,
                                      const char* extra) const {
    if (v.auto_tag() == tag) return false;
    report_bad_kind(pos + 1, Kind::look(tag), v->kindname(), extra);
    return true;
}

void FunctionDefinition::report_bad_kind(int pos, const char* expected, const char* got,
                                         const char* extra) const {
    CORVALA_ERROR("%s: bad argument %d: expect %s got %s %s", name().c_str(), pos, expected, got,
                  extra ? extra : "");
    ExecutionState::current().application_in_error = true;
}

void FunctionDefinition::report_bad_type(int pos, const char* got, const char* expected) const {
    CORVALA_ERROR("%s: bad argument %d: %s is not the expected type %s", name().c_str(), pos, got,
                  expected ? expected : "");
    ExecutionState::current().application_in_error = true;
}

// ---- CPU domains ----

void FunctionDefinition::init_cpu_domain(ScoreEnvironment* e, short index) {
    if (e) e->set_cpu_flag(index, false);
}

void FunctionDefinition::set_cpu_interrupt_flag(ScoreEnvironment* e, short index) {
    if (e) e->set_cpu_flag(index, true);
}

void FunctionDefinition::force_cpu_reset(ScoreEnvironment* e) {
    if (!e) return;
    for (short i = 1; i <= ScoreEnvironment::max_cpu_domains; ++i)
        e->set_cpu_flag(i, false);
}

void FunctionDefinition::raise_interruption() const {
    throw EvalInterruption();
}

void FunctionDefinition::check_interruption_slow() const {
    // env is not tested here: check_interruption has already found it non-null, and another caller
    // must do the same.
    if (env->cpu_interrupted(cpu_index)) raise_interruption();
}

UniqueIdentifier FunctionDefinition::cpu(UniqueIdentifier domain, ScoreEnvironment* e) {
    // An environment already held is kept and e ignored. Adopting e does not enter the function in
    // its table.
    if (e && !env) env = e;
    if (!domain.is_none()) {
        if (ScoreEnvironment* where = env ? env : e) {
            cpu_index = where->register_cpu(domain);
        } else {
            // Reached when neither the function nor the caller has an environment. The index keeps
            // its former value, but the domain is still recorded below.
            CORVALA_INTERNAL_ERROR();
            error_location("cpu domain but no env", def_location);
        }
    } else {
        // No domain means the default one, index 0, which needs no registration.
        cpu_index = 0;
    }
    cpu_domain = domain;
    return domain;
}

short FunctionDefinition::register_cpu(UniqueIdentifier domain, corvala_core* core) {
    ScoreEnvironment* e = env_from(core);
    return e ? e->register_cpu(domain) : -1;
}

// ---- built-ins ----

PredefinedFunction::PredefinedFunction(ScoreEnvironment* env_, const std::string& name, int arity_,
                                       bool evaluable, const labeled_t& labeled)
    : FunctionDefinition(env_, name, arity_, noloc) {
    evaluable_at_load = evaluable;
    std::vector<Expression*> table;
    const bool with_table = arity_ >= 0 && !labeled.empty();
    if (with_table) table.assign(static_cast<size_t>(arity_), nullptr);
    for (const auto& [text, entry] : labeled) {
        const auto [pos, def] = entry;
        UniqueIdentifier id = unique_id(text);
        if (labels.count(id)) {
            CORVALA_ERROR("Predefined function %s: labeled argument %s already defined",
                          name.c_str(), text.c_str());
            continue;
        }
        // This test also guards the table access below: with an arity of -1 or 0 the table is
        // empty, and each position is refused here.
        if (pos < 0 || pos >= arity_) {
            CORVALA_ERROR("Predefined function %s: index %d of labeled argument %s is out of "
                          "bound [1, %d]",
                          name.c_str(), pos, text.c_str(), arity_);
            continue;
        }
        // A position already taken is reported but not refused: both labels lead to it, and the
        // later default, null included, replaces the earlier one.
        for (const auto& [other, other_pos] : labels)
            if (other_pos == pos)
                CORVALA_ERROR("Predefined function %s: index %d of labeled argument %s is already "
                              "used for argument %s",
                              name.c_str(), pos, text.c_str(), uid2string(other).c_str());
        labels[id] = pos;
        table[static_cast<size_t>(pos)] = def;
    }
    // Defaults must run from the first one to the last argument. With arity 4 and defaults at 1
    // and 3, position 2 is reported and defaults still takes positions 1 to 3, with a null in the
    // middle.
    if (arity_ > 0 && with_table) {
        int first = -1;
        for (int i = 0; i < arity_; ++i) {
            if (first < 0) {
                if (table[static_cast<size_t>(i)]) first = i;
            } else if (!table[static_cast<size_t>(i)]) {
                CORVALA_ERROR("Predefined function %s: default values are not contiguously "
                              "defined from position %d: position %i has no default value",
                              name.c_str(), first, i);
            }
        }
        if (first >= 0) defaults.assign(table.begin() + first, table.end());
    }
}

std::ostream& PredefinedFunction::show(std::ostream& os) const {
    return os << "@internal_fun " << name() << "\n";
}

int PredefinedFunction::argpos(UniqueIdentifier id) const {
    auto it = labels.find(id);
    return it == labels.end() ? -1 : it->second;
}

const std::string* PredefinedFunction::label(int i) const {
    for (const auto& [id, pos] : labels)
        if (pos == i) return &uid2string(id);
    return nullptr;
}

Expression* PredefinedFunction::default_val(int i) const {
    // defaults is aligned on the end of the arguments: with arity 5 and 2 defaults, i = 3 gives k
    // = 0 and i = 2 gives k = -1, hence null. The signed type keeps that -1 visible.
    long k = i - (arity - static_cast<long>(defaults.size()));
    if (k < 0 || k >= static_cast<long>(defaults.size())) return nullptr;
    return defaults[static_cast<size_t>(k)];
}
