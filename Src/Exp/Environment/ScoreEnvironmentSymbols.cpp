// The symbol rules and message callbacks of an environment, and how a rule matches.
#include "Exp/Environment/SymbolRules.h"

#include "Base/Error.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Functions/CallArguments.h"
#include "Exp/Functions/Function.h"
#include "Exp/Libraries/CollectionsSupport.h"
#include "Exp/Libraries/RegexBudget.h"
#include "Exp/Values/Values.h"

// A literal rule compares exactly and leaves the regex unused. A pattern rule first bounds the
// product of both lengths, each plus one: a 9-character text against a 19-character pattern counts
// as 10 * 20 = 200 against regex_max_work. Beyond the bound the answer is false, as for no match,
// so eval_symbol goes on to the next rule.
bool symbol_rule::applies_to(const std::string& text) const {
    if (literal) return text == pattern;
    // Symbols can come from outside (OSC, files): past what the large stack holds, the
    // rule does not apply rather than overflow it.
    if ((text.size() + 1) * (pattern.size() + 1) > regex_max_work) return false;
    bool matched = false;
    try {
        run_regex_work(text.size(), pattern.size(),
                       [&] { matched = budgeted_regex_match(text, regex); });
    } catch (const std::regex_error&) {
        // Too complex for the matcher: the rule does not apply rather than stop the score.
        return false;
    }
    return matched;
}

// Duplicates are not looked for: the rule goes to the end of the list, so an earlier rule that
// applies to the same symbol keeps winning in eval_symbol. The expression is held by plain pointer
// and must outlive the rule.
void ScoreEnvironment::add_symbol_rule(const std::string& symbol, const Expression* e) {
    auto rule = std::make_unique<symbol_rule>();
    rule->literal = true;
    rule->pattern = symbol;
    rule->expression = e;
    symbol_rules_.push_back(std::move(rule));
}

// The rule joins the list only once its pattern has compiled; on refusal it is discarded here and
// the list stays as it was.
bool ScoreEnvironment::add_symbol_rule(const std::string& pattern, const FunctionDefinition* f,
                                       const yy::location* loc) {
    auto rule = std::make_unique<symbol_rule>();
    rule->literal = false;
    rule->pattern = pattern;
    rule->function = f;
    const char* refusal = nullptr;
    std::string why;
    if (pattern.size() > symbol_rule::max_pattern_length) {
        refusal = "pattern too long";
    } else {
        try {
            run_regex_work(pattern.size(), pattern.size(), [&] {
                rule->regex = std::regex(pattern, std::regex::extended | std::regex::nosubs |
                                                      std::regex::optimize);
            });
        } catch (const std::regex_error& e) {
            // Copied because the text behind what() goes with the exception when this handler
            // ends, while refusal is read after it.
            why = e.what();
            refusal = why.c_str();
        }
    }
    if (refusal) {
        // The library's error must not escape through the parser: it becomes the same
        // report as an empty pattern.
        CORVALA_ERROR("symbol definition: bad pattern in \"%.64s\": %s", pattern.c_str(), refusal);
        if (loc) error_location("symbol evaluation rule", *loc);
        return false;
    }
    symbol_rules_.push_back(std::move(rule));
    return true;
}

// Rules are tried in the order they were added and the first that applies decides.
bool ScoreEnvironment::eval_symbol(Value& result, const std::string& s) const {
    for (const auto& rule : symbol_rules_) {
        if (!rule->applies_to(s)) continue;
        if (rule->literal) {
            // Without an expression the symbol still counts as rewritten, to a default Value.
            result = rule->expression ? rule->expression->eval() : Value();
            return true;
        }
        // Ends the search without trying later rules, and leaves result untouched.
        if (!rule->function) return false;
        pack_storage<1> cells(1);
        _param_t args(1, cells.cells());
        args[0] = string_value(s);
        result = rule->function->apply(args);
        return true;
    }
    return false;
}

void ScoreEnvironment::clear_symbol_rules() {
    symbol_rules_.clear();
}

bool ScoreEnvironment::add_message_callback(const std::string& name, Expression* e,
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
    // try_emplace leaves an existing entry alone, so one lookup both inserts a new name and
    // detects a duplicate, which is replaced after the report.
    auto [it, fresh] = message_callbacks_.try_emplace(name, Value(*v));
    if (fresh) return true;
    CORVALA_ERROR("Message callback %s already defined. New definition overide the previous one",
                  name.c_str());
    error_location(loc);
    it->second = Value(*v);
    return false;
}

// The pointer leads into the map: clear_message_callback invalidates it, and a redefinition
// changes the value seen through it.
const Value* ScoreEnvironment::get_message_callback(const std::string& name) const {
    // Every message fired asks: most scores define no callback at all.
    if (message_callbacks_.empty()) return nullptr;
    auto it = message_callbacks_.find(name);
    return it == message_callbacks_.end() ? nullptr : &it->second;
}

void ScoreEnvironment::clear_message_callback() {
    message_callbacks_.clear();
}
