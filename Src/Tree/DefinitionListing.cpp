#include "Tree/DefinitionListing.h"

#include "Base/Tabulation.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Environment/Script.h"
#include "Exp/Environment/VarManagement.h"
#include "Exp/Expressions/Expression.h"
#include "Exp/Functions/ExternalDefinitions.h"
#include "Exp/Functions/Function.h"
#include "Tree/Action.h"
#include "Tree/ObjDefinition.h"
#include "Tree/Patterns.h"
#include "Tree/PlayMode.h"
#include "Tree/Proc.h"
#include "Tree/ScoreOwner.h"
#include "Tree/Track.h"

#include <algorithm>
#include <set>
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

template <class Shown>
std::string shown(const Shown& definition) {
    std::ostringstream os;
    definition.show(os);
    return os.str();
}

// `made_by_objects`: the functions the objects' definitions made, which list with them.
// In the order they were defined: the table's own order follows the interning of their
// names, which other instances of the process may have done first.
std::vector<std::string>
user_functions(const ScoreEnvironment::function_table_t& table, bool all,
               const std::set<const FunctionDefinition*>& made_by_objects) {
    std::vector<const FunctionDefinition*> listed;
    for (const auto& [name, f] : table)
        if (f && (all || f->is_user_defined()) && !made_by_objects.count(f)) listed.push_back(f);
    std::sort(listed.begin(), listed.end(), [](const auto* a, const auto* b) {
        return a->definition_number() < b->definition_number();
    });
    std::vector<std::string> out;
    for (const FunctionDefinition* f : listed) {
        // A declared C function prints as an external function; it lists as its declaration.
        if (const auto* declared = dynamic_cast<const ScoreExternalFunction*>(f)) {
            std::ostringstream os;
            declared->show_declaration(os);
            out.push_back(os.str());
        } else {
            out.push_back(shown(*f));
        }
    }
    return out;
}

// Each entry of a table by name, as the definition that reads back as it.
template <class Entries>
void append_sources(const Entries& entries, std::vector<std::string>& out) {
    for (const auto& [name, entry] : entries) {
        if (!entry) continue;
        std::ostringstream os;
        entry->show_source(os);
        out.push_back(os.str());
    }
}

} // namespace

void list_environment_definitions(const ScoreEnvironment& env, ListingPreamble& pre) {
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
            d->show_declaration(os);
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

void list_instance_definitions(const ScoreEnvironment& env, ListingPreamble& pre) {
    // Tracks take their indices in the order they are defined.
    std::vector<const TrackDefinition*> tracks;
    for (const auto& [name, track] : env.tracks())
        if (track) tracks.push_back(track.get());
    std::sort(tracks.begin(), tracks.end(),
              [](const auto* a, const auto* b) { return a->index() < b->index(); });
    for (const TrackDefinition* track : tracks)
        pre.tracks.push_back(shown(*track));
    std::set<const FunctionDefinition*> made_by_objects;
    // In the order they were defined, as the functions below.
    std::vector<const ProcDefinition*> procs;
    for (const auto& [name, proc] : env.proc_table())
        if (proc && proc->is_user_defined()) procs.push_back(proc);
    std::sort(procs.begin(), procs.end(), [](const auto* a, const auto* b) {
        return a->definition_number < b->definition_number;
    });
    for (const ProcDefinition* proc : procs) {
        // The table holds the process an object is built into, which knows its object.
        const ProcDefinition* owner = proc->is_obj_instance();
        if (const ObjProc* object = owner ? owner->is_obj_def() : proc->is_obj_def()) {
            std::ostringstream os;
            object->show_source(os);
            pre.procedures.push_back(os.str());
            made_by_objects.insert(object->functions.begin(), object->functions.end());
        } else {
            pre.procedures.push_back(shown(*proc));
        }
    }
    pre.functions = user_functions(env.function_table_snapshot(), false, made_by_objects);
    // A domain's table holds only what the score put in it.
    for (const auto& [domain, table] : env.cpu_tables_snapshot())
        pre.cpus.emplace_back(domain.str(), user_functions(table, true, made_by_objects));
    const Environment& frame = env.frame();
    const auto& system = ScoreEnvironment::system_variable_names();
    for (size_t i = 0; i < frame.size(); ++i) {
        const var_management& v = frame.get_vm(i);
        if (!system.count(v.name()))
            pre.globals.emplace_back(v.name(), static_cast<int>(v.capacity()));
    }
    list_environment_definitions(env, pre);
}

void list_macros(const MacroTable& macros, ListingPreamble& pre) {
    for (const auto& [name, macro] : macros)
        if (macro) pre.macros.push_back(shown(*macro));
}

void list_patterns(const PatternDictionary& patterns, ListingPreamble& pre) {
    append_sources(patterns.entries(), pre.patterns);
}

void list_play_modes(const PlayModeTable& modes, ListingPreamble& pre) {
    append_sources(modes.entries(), pre.play_modes);
}
