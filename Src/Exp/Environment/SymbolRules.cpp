/*
 * Keeps the symbol rules and message callbacks of GlobalEnvironment and answers lookups on them.
 * Both add_symbol_rule overloads append to one list, which eval_symbol walks from the front: the
 * first rule whose applies_to says yes decides, so the order of definition sets the priority.
 * Callbacks are kept by name instead, one value each, and a later definition replaces the earlier
 * one. The two clear methods empty one store each and leave the other alone.
 */
#include "Exp/Environment/SymbolRules.h"

#include "Base/Error.h"
#include "Exp/Environment/GlobalEnvironment.h"
#include "Exp/Functions/CallArguments.h"
#include "Exp/Functions/Function.h"
#include "Exp/Values/Values.h"

bool symbol_rule::applies_to(const std::string& text) const {
    if (literal) return text == pattern;
    if (text.size() > max_matched_length) return false;
    try {
        // The whole text has to match: the pattern "ab" accepts ab but not abc.
        return std::regex_match(text, regex);
    } catch (const std::regex_error&) {
        // Too complex for the matcher: the rule does not apply rather than stop the score.
        return false;
    }
}

void GlobalEnvironment::add_symbol_rule(const std::string& symbol, const Expression* e) {
    auto rule = std::make_unique<symbol_rule>();
    rule->literal = true;
    rule->pattern = symbol;
    rule->expression = e;
    symbol_rules_.push_back(std::move(rule));
}

bool GlobalEnvironment::add_symbol_rule(const std::string& pattern, const FunctionDefinition* f) {
    auto rule = std::make_unique<symbol_rule>();
    rule->literal = false;
    rule->pattern = pattern;
    rule->function = f;
    try {
        // Compiled before the rule joins the list, so a bad pattern leaves the list as it was.
        rule->regex =
            std::regex(pattern, std::regex::extended | std::regex::nosubs | std::regex::optimize);
    } catch (const std::regex_error& e) {
        CORVALA_ERROR("bad pattern \"%s\" in symbol rule: %s", pattern.c_str(), e.what());
        return false;
    }
    symbol_rules_.push_back(std::move(rule));
    return true;
}

bool GlobalEnvironment::eval_symbol(Value& result, const std::string& s) const {
    for (const auto& rule : symbol_rules_) {
        if (!rule->applies_to(s)) continue;
        if (rule->literal) {
            result = rule->expression ? rule->expression->eval() : Value();
            return true;
        }
        // A pattern rule without a function ends the search with the symbol unrewritten; later
        // rules are not tried.
        if (!rule->function) return false;
        // args is built over the storage of cells, so cells is declared first and outlives it.
        pack_storage<1> cells(1);
        _param_t args(1, cells.cells());
        args[0] = string_value(s);
        result = rule->function->apply(args);
        return true;
    }
    return false;
}

void GlobalEnvironment::clear_symbol_rules() {
    symbol_rules_.clear();
}

// Returns true only for the first definition under a name. A refused value and a replaced callback
// both give false, so false does not tell whether the new value was stored.
bool GlobalEnvironment::add_message_callback(const std::string& name, Expression* e,
                                             const yy::location& loc) {
    const TaggedValue* v = e ? e->is_value() : nullptr;
    const Kind::tag_t t = v ? v->auto_tag() : UndefName::tag;
    const bool applicable = v && (t == FctName::tag || t == PafName::tag || t == MapName::tag ||
                                  t == NimName::tag || t == TabName::tag || t == ProcName::tag);
    if (!applicable) {
        CORVALA_ERROR(
            "Message callback is not an applicable value (proc, function, nim, tab, etc.)");
        error_location(loc);
        return false;
    }
    auto [it, fresh] = message_callbacks_.try_emplace(name, Value(*v));
    if (fresh) return true;
    CORVALA_ERROR("Message callback %s already defined. New definition overide the previous one",
                  name.c_str());
    error_location(loc);
    it->second = Value(*v);
    return false;
}

const Value* GlobalEnvironment::get_message_callback(const std::string& name) const {
    auto it = message_callbacks_.find(name);
    return it == message_callbacks_.end() ? nullptr : &it->second;
}

void GlobalEnvironment::clear_message_callback() {
    message_callbacks_.clear();
}
