#include "Exp/Environment/Script.h"

#include "Tree/Action.h"

void GlobalEnvironment::Script::add(const std::list<Action*>* actions) {
    if (!actions) return;
    actions_.insert(actions_.end(), actions->begin(), actions->end());
}

void GlobalEnvironment::Script::clear() {
    std::vector<Action*> gone;
    gone.swap(actions_);
    for (Action* a : gone)
        ARoot::release(nullptr, a);
}

std::ostream& GlobalEnvironment::Script::show(std::ostream& os) const {
    for (const Action* a : actions_)
        if (a) a->show(os);
    return os;
}
