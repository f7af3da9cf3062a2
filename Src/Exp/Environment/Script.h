// The top-level actions of the loaded score, in score order. Nested in the environment
// that holds it, so that the name stays free for other uses.
#pragma once

#include "Base/ARoot.h"
#include "Exp/Environment/GlobalEnvironment.h"

#include <list>
#include <vector>

class Action;

class GlobalEnvironment::Script : public ARoot {
public:
    Script() = default;
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;
    // Only the list: its actions go with `clear`, inside a final-deallocation phase when
    // they may be reachable twice.
    ~Script() override = default;

    // Appends the list's actions; a null list changes nothing.
    void add(const std::list<Action*>* actions);
    void clear();
    const std::vector<Action*>& actions() const { return actions_; }
    std::ostream& show(std::ostream& os) const override;

private:
    std::vector<Action*> actions_;
};
