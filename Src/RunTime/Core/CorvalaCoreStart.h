// The action a start fires: the score's start clauses in the beats before event 0, then a
// jump to event 0, which launches the score's top-level actions.
#pragma once

#include "Base/ARoot.h"
#include "Tree/Action.h"

#include <ostream>
#include <utility>
#include <vector>

class corvala_core;
class Score;
struct ListingPreamble;

// Jumps to event 0 of the current score; the last step of every start.
class BootstrapAction : public Action {
public:
    explicit BootstrapAction(corvala_core* core);
    // `date` is where the start clauses ended: after beat 0 they overran event 0.
    unsigned long Fire(double date, double delay, duration_type unit) override;
    using Action::show;
    std::ostream& show(std::ostream& os) const override;
};

// Binds a clause or script action of `score` to the global environment, global unless it
// says otherwise, started from the start of the score.
void finalize_clause_action(Action& a, Score* score);

// A start clause: the beats before event 0 at which it runs (absolute), and its actions.
using start_clause_t = std::pair<double, std::vector<Action*>>;

// Builds the start action of `score`, taking the clauses' actions. Without clauses it is a
// bootstrap alone and the offset 0; with clauses the group "eval_when_start_action" starts
// at -c (c the largest date), each clause runs c - date beats later (the larger dates
// first, written order kept between equal ones), and the bootstrap follows once all have
// ended. `offset` receives -c.
Owned<Action> make_start_action(corvala_core* core, Score* score,
                                std::vector<start_clause_t> clauses, double& offset);

// The clauses as the score wrote them, for its full listing: the load clauses' actions in
// one "@eval_when_load" block, then one "@eval_when_start" block per clause of `start`,
// built with `offset` by `make_start_action`, in the order it runs them.
void list_clauses(const std::vector<Action*>& load, const Action* start, double offset,
                  ListingPreamble& pre);
