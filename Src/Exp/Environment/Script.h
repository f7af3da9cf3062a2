// The top-level actions of the loaded score, in score order. Nested in the environment
// that holds it, so that the name stays free for other uses.
#pragma once

#include "Base/ARoot.h"
#include "Exp/Environment/ScoreEnvironment.h"

#include <functional>
#include <list>
#include <vector>

class Action;
class Environment;

class ScoreEnvironment::Script : public ARoot {
public:
    Script() = default;
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;
    // Only the list: its actions go with `clear`, inside a final-deallocation phase when
    // they may be reachable twice.
    ~Script() override = default;

    // Appends the list's actions; a null list changes nothing.
    void add(const std::list<Action*, node_pool::Allocator<Action*>>* actions);
    void clear();
    // Fires the actions in order at beat 0, `after_each` after every one. A plain variable
    // assignment gives the variable of `globals` its initial value instead, so that it
    // survives the resets of the performance.
    void run(Environment* globals, const std::function<void()>& after_each) const;
    bool empty() const { return actions_.empty(); }
    const std::vector<Action*>& actions() const { return actions_; }
    std::ostream& show(std::ostream& os) const override;

private:
    std::vector<Action*> actions_;
};
