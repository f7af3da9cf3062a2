#include "Exp/Environment/ScoreEnvironment.h"
#include "Tree/Patterns.h"
#include "Tree/Proc.h"
#include "Tree/Score.h"

#include <algorithm>

PatternDictionary& Score::patterns() {
    if (!patterns_) patterns_ = std::make_unique<PatternDictionary>();
    return *patterns_;
}

void Score::adopt_definition(ProcDefinition* def) {
    if (def && std::find(definitions_.begin(), definitions_.end(), def) == definitions_.end())
        definitions_.push_back(def);
}

void Score::release_definitions() {
    // A load that failed leaves the registry as it found it: what its definitions
    // displaced comes back, newest first, so that a chain of replacements unwinds.
    if (!definitions_committed_) {
        for (auto it = definitions_.rbegin(); it != definitions_.rend(); ++it) {
            ProcDefinition* def = *it;
            if (ScoreEnvironment* e = def->live_env();
                e && def->displaced && e->get_proc(unique_id(def->name)) == def)
                e->register_proc(def->displaced);
        }
    }
    for (auto it = definitions_.rbegin(); it != definitions_.rend(); ++it)
        ARoot::release(this, *it);
    definitions_.clear();
    if (patterns_) patterns_->clear();
}
