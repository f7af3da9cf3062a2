/*
 * Builds the action that a start of the score fires and prepares it for running. Without start
 * clauses it is only the bootstrap; otherwise each clause becomes a delayed group inside one
 * enclosing group, which the bootstrap ends. Both shapes go through the same finalizing step
 * before ownership passes to the caller.
 */
#include "RunTime/Core/CorvalaCoreStart.h"

#include "RunTime/Environment/GlobalEnvironment.h"
#include "Tree/Actions/Group.h"
#include "Tree/Event.h"
#include "Tree/Origin.h"
#include "Tree/Score.h"

#include <algorithm>
#include <bitset>

BootstrapAction::BootstrapAction(corvala_core* core)
    : Action(core, anonymous_name("fake_bootstrap_action_for_start", false), nullptr, nullptr,
             noloc) {}

std::ostream& BootstrapAction::show(std::ostream& os) const {
    return os << "<Bootstrap>";
}

void finalize_clause_action(Action& a, Score* score) {
    a.finalize_env();
    a.specify_undef_locality(GLOBAL);
    a.compute_origin(Origin{Origin::start, score});
    a.compute_and_propage(std::bitset<32>(), score);
}

Owned<Action> make_start_action(corvala_core* core, Score* score,
                                std::vector<start_clause_t> clauses, double& offset) {
    offset = 0.0;
    if (clauses.empty()) {
        Owned<Action> bootstrap(new BootstrapAction(core));
        finalize_clause_action(*bootstrap, score);
        return bootstrap;
    }
    // Starting from 0 keeps the offset from going above 0. Clauses dated 2 and 0.5 give c = 2, an
    // offset of -2 and delays of 0 and 1.5.
    double c = 0.0;
    for (const start_clause_t& clause : clauses)
        c = std::max(c, clause.first);
    offset = -c;
    // Decreasing dates make the delays computed below non-decreasing along the list.
    std::stable_sort(
        clauses.begin(), clauses.end(),
        [](const start_clause_t& a, const start_clause_t& b) { return a.first > b.first; });
    ActionList groups;
    for (start_clause_t& clause : clauses) {
        const std::string name = anonymous_name("eval_when_start_subactions", false);
        // The group takes the delay object and frees it.
        auto* delay = new CorvDuration(c - clause.first, RELATIVE);
        const ActionList body(clause.second.begin(), clause.second.end());
        groups.push_back(new Gfwd(core, &name, delay, nullptr, &body, nullptr, nullptr, noloc));
    }
    const std::string name = "eval_when_start_action";
    Owned<Action> start(new Gfwd(core, &name, nullptr, nullptr, &groups, nullptr, nullptr, noloc));
    start->add_ended_by(new BootstrapAction(core), noloc);
    // Done last, when the groups and the closing bootstrap are already attached.
    finalize_clause_action(*start, score);
    return start;
}
