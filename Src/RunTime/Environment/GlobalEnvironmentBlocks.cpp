// The running instances of the blocks the table names.
#include "Exp/Environment/NamedGroups.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Execution/exec.h"
#include "Tree/Bloc.h"

// The oldest running instance of a block answers, so that the choice does not depend on
// where instances happen to be allocated.
SharedPtr<CorvTimer>
GlobalEnvironment::first_running_instance_of_bloc(const std::string& name) const {
    SharedPtr<CorvTimer> found;
    named_groups_->find_if(name, [&](const Bloc& b) {
        for (CorvTimer* t : b.active_instances) {
            // An instance being destroyed (no owner left) or ended but not yet out of its
            // block is not running; nothing else is locked here, the table stays a leaf.
            SharedPtr<CorvTimer> held = SharedPtr<CorvTimer>::try_retain(t);
            if (!held || held->is_zombie()) continue;
            if (!found || held->creation_number() < found->creation_number())
                found = std::move(held);
        }
        return bool(found);
    });
    return found;
}
