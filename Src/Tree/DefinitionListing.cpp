#include "Tree/DefinitionListing.h"

#include "Base/Tabulation.h"
#include "Exp/Environment/GlobalEnvironment.h"
#include "Exp/Environment/Script.h"
#include "Exp/Expressions/Expression.h"
#include "Exp/Functions/Function.h"
#include "Tree/Action.h"
#include "Tree/ScoreOwner.h"

#include <sstream>

namespace {

// A string literal the scanner decodes back to `text`.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            (out += '\\') += c;
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out += '"';
}

std::string without_final_newline(std::string text) {
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

} // namespace

void list_environment_definitions(const GlobalEnvironment& env, ListingPreamble& pre) {
    // One block per rule: the first rule that applies wins, so their order is kept.
    for (const auto& rule : env.symbol_rules()) {
        std::ostringstream os;
        os << "@symbol_def { ";
        if (rule->literal) {
            os << rule->pattern << " -> ";
            if (rule->expression) rule->expression->show(os, 0);
        } else {
            os << quoted(rule->pattern) << " -> " << (rule->function ? rule->function->name() : "");
        }
        os << " }";
        pre.rules.push_back(os.str());
    }
    for (const auto& [name, callback] : env.message_callbacks()) {
        std::ostringstream os;
        os << "@message_def " << quoted(name) << " := ";
        callback->show(os);
        pre.rules.push_back(os.str());
    }
    for (const std::string& name : env.dsp_names()) {
        if (const DspDefinition* d = env.get_dsp(name)) {
            std::ostringstream os;
            d->show(os);
            pre.dsps.push_back(without_final_newline(os.str()));
        }
    }
    const auto& actions = env.script().actions();
    if (!actions.empty()) {
        std::ostringstream os;
        os << "@script_def {\n";
        tab += 1;
        for (const Action* a : actions)
            if (a) a->show(os);
        tab -= 1;
        os << "}";
        pre.scripts.push_back(os.str());
    }
}
