/*
 * Registers what a parsed score defines (symbol rules, message callbacks, external functions and
 * libraries) in the score environment, and builds ODE, DSP, dotted and interpolation nodes from
 * the grammar's owned values. Definitions take effect as they are read, so mark_definitions must
 * come before them for take_back_definitions to undo them. Top-level actions wait in
 * pending_script_ instead, until commit_scripts passes them to the environment's script or
 * drop_scripts frees them. set_aside_definitions and put_back_definitions lift the earlier
 * definitions out of the environment and return them. The builders in the parse namespace release
 * each owned value into the raw-pointer constructor that takes it over.
 */
#include "Parser/ScriptSupport.h"

#include "Base/Error.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Environment/Script.h"
#include "Exp/Expressions/DotExpression.h"
#include "Exp/Expressions/DspVar.h"
#include "Exp/Expressions/Literals.h"
#include "Exp/Expressions/OperatorExpression.h"
#include "Exp/Functions/ExternalDefinitions.h"
#include "Exp/Maps/InterpolationType.h"
#include "Parser/parsedriver.h"
#include "Tree/Actions/DspActions.h"
#include "Tree/Actions/OdeCurve.h"

#include <algorithm>
#include <filesystem>
#include <memory>

namespace {

// The environment keeps a literal rule's expression by address only; this holder, adopted
// by the environment, keeps it alive exactly as long as the rules can reach it.
class RuleExpressionHolder : public FunctionDefinition {
public:
    RuleExpressionHolder(const std::string& symbol, Expression* e, const yy::location& loc)
        : FunctionDefinition(symbol, 0, loc), expression(e) {}
    // The holder is the owner of the expression, and the symbol rule has the same address, so the
    // environment must not destroy the holder while the rule can still be consulted.
    ~RuleExpressionHolder() override { ARoot::release(nullptr, expression); }
    // Being a function definition is what lets the environment adopt the holder; applying it
    // evaluates nothing and gives a default Value.
    Value apply(_param_t&) const override { return Value(); }
    Expression* expression;
};

// The report names no symbol: the located line after it shows the rule as written.
void rule_refused(const char* report, const yy::location& location) {
    // The report is passed as an argument of "%s", so a percent sign in it is printed and not read
    // as a format.
    CORVALA_ERROR("%s", report);
    error_location("symbol evaluation rule", location);
}

} // namespace

// The refusals come before the release, so a refused expression is still owned by the parameter
// and is freed on return.
void ParseDriver::add_symbol_rule_literal(const std::string& symbol, parse::ExprP e,
                                          const yy::location& location) {
    ScoreEnvironment* env = get_env();
    if (symbol.empty()) return rule_refused("symbol definition: bad symbol in", location);
    if (!e) return rule_refused("symbol definition: invalid expression in", location);
    if (!env) return rule_refused("symbol definition: no instance for a symbol rule", location);
    Expression::finalize(e.get(), core);
    auto* holder = new RuleExpressionHolder(symbol, e.release(), location);
    env->adopt_function(holder);
    // The address comes from the holder because e gave up the expression two lines above.
    env->add_symbol_rule(symbol, holder->expression);
}

// The function is borrowed: nothing here adopts or frees it, so it has to outlive the rule.
void ParseDriver::add_symbol_rule_match(const std::string& pattern, const FunctionDefinition* f,
                                        const yy::location& location) {
    ScoreEnvironment* env = get_env();
    if (pattern.empty()) return rule_refused("symbol definition: bad pattern in", location);
    if (!f) return rule_refused("symbol definition: unknown function in", location);
    if (!env) return rule_refused("symbol definition: no instance for a symbol rule", location);
    env->add_symbol_rule(pattern, f, &location);
}

void ParseDriver::add_message_rule(const std::string& name, parse::ExprP e,
                                   const yy::location& location) {
    ScoreEnvironment* env = get_env();
    if (name.empty()) return rule_refused("symbol definition: bad symbol in", location);
    if (!e) return rule_refused("symbol definition: invalid expression in", location);
    if (!env) return rule_refused("symbol definition: no instance for a message rule", location);
    Expression::finalize(e.get(), core);
    // The old value is copied into the record before the new callback is registered, so the record
    // does not depend on this pointer. The existed flag tells a name that had no callback from one
    // whose callback was a default Value.
    const Value* previous = env->get_message_callback(name);
    replaced_callbacks_.push_back({name, previous != nullptr, previous ? *previous : Value()});
    // The callback keeps the value, not the expression.
    env->add_message_callback(name, e.get(), location);
}

// Takes the state that take_back_definitions compares with: the number of rules, the DSP names and
// an empty callback record. Where a load also sets earlier definitions aside, the mark must follow
// that step, or the count would include rules that are no longer there.
void ParseDriver::mark_definitions() {
    replaced_callbacks_.clear();
    ScoreEnvironment* env = get_env();
    rules_before_ = env ? env->symbol_rule_count() : 0;
    dsps_before_ = env ? env->dsp_names() : std::vector<std::string>();
    // take_back_definitions looks names up by binary search, which needs them sorted.
    std::sort(dsps_before_.begin(), dsps_before_.end());
}

void ParseDriver::take_back_definitions() {
    ScoreEnvironment* env = get_env();
    if (env) {
        // With 5 rules at the mark and 2 added since, erasing starts at index 5 and the first five
        // stay.
        env->erase_symbol_rules_from(rules_before_);
        // Latest first, so that a name set twice ends with what it held before the load.
        for (auto it = replaced_callbacks_.rbegin(); it != replaced_callbacks_.rend(); ++it) {
            // If a name had no callback and was set to A, then to B, the records are "absent" and
            // "held A". Walked backwards, A is restored first and then erased, which leaves the
            // name absent as before.
            if (it->existed)
                env->restore_message_callback(it->name, it->previous);
            else
                env->erase_message_callback(it->name);
        }
        for (const std::string& name : env->dsp_names())
            if (!std::binary_search(dsps_before_.begin(), dsps_before_.end(), name))
                env->erase_dsp(name);
    }
    replaced_callbacks_.clear();
    dsps_before_.clear();
}

// Each rule is copied out field by field before the environment's lists are cleared. The
// expression and function are copied as addresses, not duplicated. DSP nodes are not copied: they
// are retired, and the mark returned is what restore_dsp_nodes needs to bring them back.
ParseDriver::FileDefinitions ParseDriver::set_aside_definitions() {
    FileDefinitions earlier;
    ScoreEnvironment* env = get_env();
    if (!env) return earlier;
    for (const auto& rule : env->symbol_rules())
        earlier.rules.push_back({rule->literal, rule->pattern, rule->expression, rule->function});
    earlier.callbacks = env->message_callbacks();
    env->clear_symbol_rules();
    env->clear_message_callback();
    earlier.dsp_mark = env->retire_dsp_nodes();
    return earlier;
}

// Adds the saved rules in their saved order and clears none itself. A failed load's rules must be
// taken back first: with a mark of 0, taking them back afterwards would erase the restored ones
// too.
void ParseDriver::put_back_definitions(const FileDefinitions& earlier) {
    ScoreEnvironment* env = get_env();
    if (!env) return;
    // The expressions and functions of these rules live with the instance.
    for (const FileDefinitions::Rule& r : earlier.rules) {
        if (r.literal)
            env->add_symbol_rule(r.pattern, r.expression);
        else
            env->add_symbol_rule(r.pattern, r.function);
    }
    for (const auto& [name, callback] : earlier.callbacks)
        env->restore_message_callback(name, callback);
    env->restore_dsp_nodes(earlier.dsp_mark);
}

const FunctionDefinition* ParseDriver::get_function(const std::string& name) const {
    ScoreEnvironment* env = get_env();
    return env ? env->get_function(name) : nullptr;
}

void ParseDriver::define_external_function(const std::string& name, parse::ExprList argument_types,
                                           parse::ExprP result_type, const std::string& code,
                                           const yy::location& location) {
    ScoreEnvironment* env = get_env();
    if (!env) {
        error(location, "external function definition needs an instance: '" + name + "' ignored");
        return;
    }
    // Looked up before the construction, because the constructor receives the environment and the
    // name, and a later lookup could find the new function instead of the one it replaces.
    const FunctionDefinition* replaced = env->get_function(name);
    auto* f = new ScoreExternalFunction(env, name, parse::release_all(argument_types),
                                        result_type.release(), code, std::string(), location);
    record_registration(f, replaced);
}

void ParseDriver::define_external_library(const std::string& name, const std::string& file,
                                          const yy::location& location) {
    ScoreEnvironment* env = get_env();
    if (!env) {
        error(location, "external library definition needs an instance: '" + name + "' ignored");
        return;
    }
    std::filesystem::path path(file);
    // A relative file is taken from file_dir, or from the current directory when that is empty.
    // With "/a/b" and "../c.so" the library is given "/a/c.so"; the normalisation works on the
    // text and does not resolve symbolic links.
    if (path.is_relative()) path = std::filesystem::path(file_dir.empty() ? "." : file_dir) / path;
    // The library stays loaded whatever becomes of this load; the functions its entry point
    // defined are the load's own and go back with it when it fails.
    auto lib = std::make_unique<DynamicLinkLib>(
        env, name, std::filesystem::absolute(path).lexically_normal().string());
    // Registrations are recorded while lib still owns the library object; if it did not load, the
    // object is destroyed on return.
    for (const DynamicLinkLib::Defined& d : lib->defined())
        record_registration(d.added, d.replaced);
    // A loaded library belongs to the process's set of libraries.
    if (lib->loaded()) static_cast<void>(lib.release());
}

void ParseDriver::add_script(parse::ActionSeq actions) {
    for (parse::ActionP& a : actions) {
        // Skipping nulls here keeps pending_script_ free of them, so commit_scripts needs no test.
        if (!a) continue;
        // Top-level actions have no enclosing group to bind their variables.
        a->finalize_env();
        pending_script_.push_back(std::move(a));
    }
}

void ParseDriver::commit_scripts() {
    ScoreEnvironment* env = get_env();
    if (!env) return drop_scripts();
    // release_actions empties pending_script_, so a second commit adds nothing twice. The list
    // object is freed on return, so the script must not keep its address.
    std::unique_ptr<ActionList> actions(parse::release_actions(pending_script_));
    env->script().add(actions.get());
}

void ParseDriver::drop_scripts() {
    pending_script_.clear();
}

// ---- ODE bodies and DSP declarations ----

namespace parse {

ode_t release_ode(OdeBody body) {
    ode_t ode;
    ode.initial = {body.initial.state, body.initial.value.release()};
    ode.equation = body.equation;
    for (auto& [name, e] : body.parameters)
        ode.parameters.emplace_back(name, e.release());
    for (OdeItem& item : body.events) {
        ode_event_t e;
        e.left = item.left.release();
        e.right = item.right.release();
        e.crossing = item.crossing;
        e.what = item.what;
        // For any other kind of event, the item's actions stay in the body and are freed with it.
        if (item.what == ode_event_t::ACTIONS) e.actions = release_actions(item.actions);
        e.reset = item.reset;
        e.equation = item.equation;
        ode.events.push_back(std::move(e));
    }
    return ode;
}

ActionP ode_curve(corvala_core* core, const std::string& name, AttrList attributes, OdeBody body,
                  ExprP until, During during, const yy::location& loc, OdeCurveList* list) {
    // The clause is a local passed by address, so the curve must take what it needs from it during
    // construction.
    DuringClause d(during.duration.release(), during.count.release());
    return ActionP(new OdeCurve(core, name.empty() ? nullptr : &name, nullptr,
                                release_attributes(std::move(attributes)),
                                release_ode(std::move(body)), until.release(), &d, loc, list));
}

// Missing entries are filled in: none gives -1, 0, -1; {5} gives 5, 0, 5; {5, 2} gives 5, 2, 5.
// Entries after the third are ignored. A written 4294967297 becomes 1.
DspTriple dsp_triple(const std::vector<std::int64_t>& written) {
    // The graph reads 32-bit port types: the low bits of what was written.
    auto low = [](std::int64_t v) { return static_cast<int>(static_cast<std::uint32_t>(v)); };
    switch (written.size()) {
    case 0:
        return {-1, 0, -1};
    case 1:
        return {low(written[0]), 0, low(written[0])};
    case 2:
        return {low(written[0]), low(written[1]), low(written[0])};
    default:
        return {low(written[0]), low(written[1]), low(written[2])};
    }
}

RefP dsp_reference(corvala_core* core, const std::string& name, const yy::location& loc) {
    // compare clamps the length, so an empty or one-character name is handled and goes to Var.
    if (name.compare(0, 2, "$$") == 0) return RefP(new DspVar(core, name, loc));
    return RefP(new Var(core, name, loc, nullptr, false));
}

void add_equation(corvala_core* core, Equations& equations, RefList outputs,
                  const std::string& node, RefList inputs, const yy::location& loc) {
    std::list<Reference*> in, out;
    for (RefP& r : inputs)
        in.push_back(r.release());
    for (RefP& r : outputs)
        out.push_back(r.release());
    // The constructor takes inputs before outputs, the reverse of this function's parameters. Both
    // lists are locals, so their addresses must not be kept.
    equations.emplace_back(core, &in, node, &out, loc);
}

ActionP dsp_patch(corvala_core* core, const std::string& name, AttrList attributes,
                  Equations equations, const yy::location& loc) {
    return ActionP(new DspPatch(core, name.empty() ? nullptr : &name, nullptr,
                                release_attributes(std::move(attributes)), &equations, loc));
}

ExprP dot(corvala_core* core, ExprP head, const std::string& id, ArgList* args,
          const yy::location& loc) {
    // A null args and an empty list differ: the first passes a null pointer, the second the
    // address of an empty list.
    if (!args) return ExprP(MakeDotExpression(core, head.release(), id, nullptr, loc));
    std::list<std::pair<std::string*, Expression*>> raw;
    // The labels are the driver's and outlive the call; the builder only reads them.
    for (Arg& a : *args)
        raw.emplace_back(const_cast<std::string*>(a.first), a.second.release());
    return ExprP(MakeDotExpression(core, head.release(), id, &raw, loc));
}

NimListP nim_list(ExprP start, ExprP initial, NimPoints points) {
    std::list<NimPoint*> raw;
    for (NimPointP& p : points)
        raw.push_back(p.release());
    return std::make_unique<NimList>(start.release(), initial.release(), std::move(raw));
}

NimPointP nim_point(ExprP start, NimStep step, ExprP end, ExprP interpolation) {
    // A point written without an interpolation gets "linear", so the constructor receives an
    // expression here in either case.
    if (!interpolation) interpolation.reset(pstring_value("linear"));
    return std::make_unique<NimPoint>(step.step.release(), step.relative, start.release(),
                                      end.release(), interpolation.release());
}

NimPointP nim_step(char sign, std::int64_t count, ExprList written) {
    // Releases the expression at index i, or gives null past the end. Each index is to be asked
    // for once, as the first call takes the expression away.
    auto at = [&](size_t i) { return i < written.size() ? written[i].release() : nullptr; };
    const long n = static_cast<long>(count);
    switch (sign) {
    case '+':
    case '-': {
        const long k = sign == '+' ? n : -n;
        // The count serves as the value when no value expression is written: '-' with count 3 and
        // a duration d gives -3 over d. With d and v written, the count is unused and the value is
        // the negation of v.
        if (written.size() < 2) return std::make_unique<NimPoint>(KIND_POLY_LINEAR, k, at(0));
        Expression* duration = at(0);
        Expression* value = at(1);
        if (sign == '-') value = make_neg(value);
        return std::make_unique<NimPoint>(KIND_POLY_LINEAR, value, duration);
    }
    case '=':
        return std::make_unique<NimPoint>(KIND_POLY_LINEAR, 0L, at(0));
    default: {
        // Cubic forms read tangent, duration, value, in that order. With '*' and count 3, a lone
        // tangent gets duration 1 and value 3, and a tangent with a duration gets value 3. A third
        // expression replaces the count, and a sign other than '*' negates whichever is used.
        const long k = sign == '*' ? n : -n;
        Expression* tangent = at(0);
        if (written.size() == 1) return std::make_unique<NimPoint>(KIND_POLY_CUBIC, tangent, 1L, k);
        Expression* duration = at(1);
        if (written.size() == 2)
            return std::make_unique<NimPoint>(KIND_POLY_CUBIC, tangent, duration, k);
        Expression* value = at(2);
        if (sign != '*') value = make_neg(value);
        return std::make_unique<NimPoint>(KIND_POLY_CUBIC, tangent, duration, value);
    }
    }
}

ExprP nim_literal(NimListP list, const yy::location& loc) {
    return ExprP(new NimDefinition(list.release(), loc));
}

ExprP interpolation_type(const std::string& name) {
    // The string is built from what the check returns, not from the name as written.
    return ExprP(pstring_value(check_static_interpol_type(&name)));
}

} // namespace parse
